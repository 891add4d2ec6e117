// The agent chat on the project page in a real browser: the real back end with the tracker double
// as `qn` and the scripted sidecar double playing one conversation turn by turn.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startAgentHost, type AgentHost } from "./agent-host";
import { ipc, startBrowser, type RunningBrowser } from "./host";

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.resolve(here, "../../tests/fixtures");
const artifacts = path.resolve(here, "../../test-artifacts");

const turn = (...steps: unknown[]) => [{ wait: { type: "user_message" } }, ...steps];
const delta = (text: string) => ({ emit: { type: "assistant_delta", text } });

// One conversation, one turn per test below, in order.
const scenario = [
  { read: 1 },
  ...turn(
    { emit: { type: "session_init", sdkSessionId: "sdk-chat", model: "claude-test", skills: ["a", "b"], slashCommands: [], tools: [], apiKeySource: "none" } },
    delta("Looking at it: the parser "),
    { sleep: 0.2 },
    delta("needs **a real fix** "),
    { sleep: 0.2 },
    delta("and `tests`."),
    { result: { totalCostUsd: 0.0123 } },
  ),
  ...turn(
    {
      approval: {
        id: "c-allow",
        toolName: "mcp__quarn__update_issue",
        tool: "update_issue",
        input: { id: "qd-1", title: "Parser crash, renamed by Claude", notes: "from the chat" },
      },
    },
    { result: {} },
  ),
  ...turn(
    {
      approval: {
        id: "c-deny",
        toolName: "mcp__quarn__update_issue",
        tool: "update_issue",
        input: { id: "qd-2", title: "Must not be written" },
        deny: [delta("Understood, left as it is.")],
      },
    },
    { result: {} },
  ),
  ...turn(
    { question: { correlationId: "q-1", question: "Which column first?", options: [{ label: "Ready" }, { label: "Inbox" }] } },
    { result: {} },
  ),
  ...turn({
    approval: {
      id: "c-wait",
      toolName: "mcp__quarn__set_issue_status",
      tool: "set_issue_status",
      input: { id: "qd-2", status: "in_progress" },
    },
  }),
];

let devRoot: string;
let projectDir: string;
let agentHost: AgentHost;
let browser: RunningBrowser;
let page: Page;

const store = () => path.join(projectDir, ".quarn", "double-issues.json");
const issueInStore = (id: string) =>
  (JSON.parse(readFileSync(store(), "utf8")).issues as { id: string; title: string; notes?: string; status: string }[]).find(
    (issue) => issue.id === id,
  )!;
const inputLog = () => path.join(projectDir, "agent-sidecar.input.log");
const sidecarInput = () =>
  (existsSync(inputLog()) ? readFileSync(inputLog(), "utf8") : "")
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line) as Record<string, unknown>);

async function until(check: () => boolean | Promise<boolean>, what: string, timeoutMs = 10_000) {
  const start = Date.now();
  while (!(await check())) {
    if (Date.now() - start > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

const sheet = () => page.getByRole("dialog", { name: "Chat with Claude" });
const composer = () => sheet().getByRole("textbox", { name: "Ask about this project…" });

async function say(text: string) {
  await composer().click();
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

beforeAll(async () => {
  devRoot = mkdtempSync(path.join(tmpdir(), "quarn-e2e-chat-"));
  projectDir = path.join(devRoot, "chat-demo");
  mkdirSync(path.join(projectDir, ".quarn"), { recursive: true });
  writeFileSync(
    store(),
    JSON.stringify({
      prefix: "qd",
      next: 3,
      issues: [
        { id: "qd-1", title: "Parser crash", status: "open", priority: 1, issue_type: "bug" },
        { id: "qd-2", title: "Faster board", status: "open", priority: 2, issue_type: "task" },
      ],
    }),
  );
  writeFileSync(path.join(projectDir, "agent-sidecar.scenario.json"), JSON.stringify(scenario));
  process.env.PATH = `${fixtures}:${process.env.PATH ?? ""}`;
  mkdirSync(artifacts, { recursive: true });
  agentHost = await startAgentHost();
  const answer = (await ipc(agentHost.host, "set_dev_root", { path: devRoot })) as { ok: boolean };
  expect(answer.ok).toBe(true);
  browser = await startBrowser();
  page = await browser.context.newPage();
  page.setDefaultTimeout(8_000);
  await page.goto(agentHost.host.url);
  const url = new URL("/project", agentHost.host.origin);
  url.searchParams.set("path", projectDir);
  await page.goto(url.toString());
  await page.getByRole("heading", { name: "chat-demo", level: 1 }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await agentHost?.stop();
  rmSync(devRoot, { recursive: true, force: true });
});

describe("the agent chat on the project page", () => {
  it("opens the sheet, sends a message with a picked # mention and shows the streamed Markdown reply", async () => {
    await page.getByRole("button", { name: /Open the Claude chat/ }).click();
    await sheet().waitFor();
    await sheet().getByText("How can I help with this project?").waitFor();
    await composer().click();
    await page.keyboard.type("Look at #Pars");
    const row = page.getByRole("option", { name: /Parser crash/ });
    await row.waitFor();
    await page.keyboard.press("Enter");
    await page.keyboard.type("please");
    await page.keyboard.press("Enter");

    await until(() => sidecarInput().some((line) => line.type === "user_message"), "the message at the sidecar");
    const message = sidecarInput().find((line) => line.type === "user_message")!;
    expect(message.text).toBe("Look at #1 please");
    await sheet().locator('[data-role="user"] [data-mention]').getByText("#1").waitFor();

    const strong = sheet().locator('[data-role="assistant"] strong', { hasText: "a real fix" });
    await strong.waitFor();
    await sheet().locator('[data-role="assistant"] code', { hasText: "tests" }).waitFor();
    await sheet().getByText("$0.0123").waitFor();
    await sheet().getByText("claude-test · 2 skills").waitFor();
    for (const theme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme: theme });
      await page.evaluate((dark) => document.documentElement.classList.toggle("dark", dark), theme === "dark");
      await page.screenshot({ path: path.join(artifacts, `chat-sheet-${theme}.png`) });
    }
    await page.evaluate(() => document.documentElement.classList.remove("dark"));
  });

  it("an approved board tool changes the issue in the tracker and the card on the board", async () => {
    await say("Rename the parser issue");
    const card = sheet().getByRole("group", { name: "Claude wants to update an issue" });
    await card.waitFor();
    await expect(card.innerText()).resolves.toContain("Parser crash, renamed by Claude");
    await expect(card.innerText()).resolves.toContain("from the chat");
    await card.getByRole("button", { name: "Approve" }).click();
    await until(() => issueInStore("qd-1").title === "Parser crash, renamed by Claude", "the write in the tracker");
    expect(issueInStore("qd-1").notes).toBe("from the chat");
    await sheet().locator('[data-tool-status="done"], [data-tool-status="running"]').first().waitFor();
    await page.keyboard.press("Escape");
    await page.locator("body").click({ position: { x: 5, y: 200 } }).catch(() => {});
    await until(async () => (await page.locator('[data-agent-sheet="closed"]').count()) === 1, "the sheet closed");
    await page.locator('[data-card-id="qd-1"]', { hasText: "renamed by Claude" }).waitFor();
  });

  it("a declined board tool changes nothing", async () => {
    await page.getByRole("button", { name: /Open the Claude chat/ }).click();
    await say("Rename the board issue");
    const card = sheet().getByRole("group", { name: "Claude wants to update an issue" });
    await card.waitFor();
    await card.getByRole("button", { name: "Decline" }).click();
    await sheet().getByText("Understood, left as it is.").waitFor();
    expect(sidecarInput().find((line) => line.correlationId === "c-deny")).toMatchObject({ type: "approval_decision", allow: false });
    expect(sidecarInput().some((line) => line.type === "tool_exec_result" && line.correlationId === "c-deny")).toBe(false);
    expect(issueInStore("qd-2").title).toBe("Faster board");
    await sheet().locator('[data-tool-status="denied"]').waitFor();
  });

  it("answers a question from its card", async () => {
    await say("Where do I start?");
    const card = sheet().getByRole("group", { name: "Claude is asking" });
    await card.getByRole("button", { name: "Inbox" }).click();
    await sheet().getByText("You chose:").waitFor();
    await until(() => sidecarInput().some((line) => line.type === "question_answer"), "the answer at the sidecar");
    expect(sidecarInput().find((line) => line.type === "question_answer")).toMatchObject({ correlationId: "q-1", answers: ["Inbox"] });
  });

  it("asks before leaving while an approval waits, and stays or leaves as told", async () => {
    await say("Start the board work");
    await sheet().getByRole("group", { name: "Claude wants to move a card" }).waitFor();
    // Escape leaves the composer first, then closes the sheet.
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await page.locator('[data-agent-sheet="closed"]').waitFor();
    const projectsLink = page.getByRole("link", { name: "Projects" });
    await projectsLink.click();
    const dialog = page.getByRole("alertdialog", { name: "A question needs your answer" });
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Stay on the page" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(new URL(page.url()).pathname).toBe("/project");
    // The page is still there, its chat button offering to go on with the conversation.
    await expect(page.getByRole("button", { name: /Open the Claude chat/ }).innerText()).resolves.toContain(
      "Claude active — continue the conversation",
    );

    await projectsLink.click();
    await dialog.getByRole("button", { name: "Leave & abort" }).click();
    await until(() => new URL(page.url()).pathname !== "/project", "leaving the page");
    expect(issueInStore("qd-2").status).toBe("open");
  });
});
