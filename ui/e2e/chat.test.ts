// The agent chat on the project page in a real browser: the real back end with the tracker double
// as `qn` and the scripted sidecar double playing one conversation turn by turn.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Page, Route } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startAgentHost, type AgentHost } from "./agent-host";
import { ipc, startBrowser, until, WAIT_MS, type RunningBrowser } from "./host";

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.resolve(here, "../../tests/fixtures");
const artifacts = path.resolve(here, "../../test-artifacts");

const turn = (...steps: unknown[]) => [{ wait: { type: "user_message" } }, ...steps];
const delta = (text: string) => ({ emit: { type: "assistant_delta", text } });

// One conversation, one turn per test below, in order.
const scenario = [
  { read: 1 },
  ...turn(
    {
      emit: {
        type: "session_init",
        sdkSessionId: "sdk-chat",
        model: "claude-test",
        skills: ["a", "b"],
        slashCommands: [],
        tools: [],
        apiKeySource: "none",
      },
    },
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
const readSidecarLog = (dir: string) => {
  const log = path.join(dir, "agent-sidecar.input.log");
  return (existsSync(log) ? readFileSync(log, "utf8") : "")
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line) as Record<string, unknown>);
};
const sidecarInput = () => readSidecarLog(projectDir);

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
  page.setDefaultTimeout(WAIT_MS);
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
    await card.getByRole("button", { name: "Details" }).click();
    await expect(card.innerText()).resolves.toContain("Parser crash, renamed by Claude");
    await expect(card.innerText()).resolves.toContain("from the chat");
    await card.getByRole("button", { name: "Approve" }).click();
    await until(() => issueInStore("qd-1").title === "Parser crash, renamed by Claude", "the write in the tracker");
    expect(issueInStore("qd-1").notes).toBe("from the chat");
    await sheet().locator('[data-tool-status="done"], [data-tool-status="running"]').first().waitFor();
    await page.keyboard.press("Escape");
    await page
      .locator("body")
      .click({ position: { x: 5, y: 200 } })
      .catch(() => {});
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
    expect(sidecarInput().find((line) => line.correlationId === "c-deny")).toMatchObject({
      type: "approval_decision",
      allow: false,
    });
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
    expect(sidecarInput().find((line) => line.type === "question_answer")).toMatchObject({
      correlationId: "q-1",
      answers: ["Inbox"],
    });
  });

  it("asks before leaving while an approval waits, and stays or leaves as told", async () => {
    await say("Start the board work");
    await sheet().getByRole("group", { name: "Claude wants to move a card" }).waitFor();
    // One Escape from the composer closes the sheet.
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

// Further chats, each on a project of its own with its own script, in pages of their own.
function projectWith(name: string, steps: unknown[]): string {
  const dir = path.join(devRoot, name);
  mkdirSync(path.join(dir, ".quarn"), { recursive: true });
  writeFileSync(path.join(dir, ".quarn", "double-issues.json"), JSON.stringify({ prefix: "qd", next: 1, issues: [] }));
  writeFileSync(path.join(dir, "agent-sidecar.scenario.json"), JSON.stringify(steps));
  return dir;
}

async function call(cmd: string, args: Record<string, unknown>) {
  const answer = (await ipc(agentHost.host, cmd, args)) as { ok: boolean; error?: unknown };
  if (!answer.ok) throw new Error(`${cmd}: ${String(answer.error)}`);
}

async function openProject(dir: string, origin = agentHost.host.origin): Promise<Page> {
  const opened = await browser.context.newPage();
  opened.setDefaultTimeout(WAIT_MS);
  const url = new URL("/project", origin);
  url.searchParams.set("path", dir);
  await opened.goto(url.toString());
  await opened.getByRole("heading", { name: path.basename(dir), level: 1 }).waitFor();
  return opened;
}

const sheetOf = (on: Page) => on.getByRole("dialog", { name: "Chat with Claude" });

async function openSheet(on: Page) {
  await on.getByRole("button", { name: /Open the Claude chat/ }).click();
  await on.locator('[data-agent-sheet="open"]').waitFor();
}

async function sayOn(on: Page, text: string) {
  await sheetOf(on).getByRole("textbox", { name: "Ask about this project…" }).click();
  await on.keyboard.type(text);
  await on.keyboard.press("Enter");
}

const chatMessage = (id: string, role: "user" | "assistant", content: string) => ({ id, role, content, at: 1.7e12 });

function conversation(count: number) {
  return Array.from({ length: count }, (_, n) =>
    n % 2 === 0
      ? chatMessage(`m${n + 1}`, "user", `Question ${n / 2}`)
      : chatMessage(`m${n + 1}`, "assistant", `Answer ${(n - 1) / 2}:\n\n${"A line of the answer. ".repeat(8)}`),
  );
}

/** The distance of the chat's scroll area from its end, in pixels. */
const distanceFromEnd = (on: Page) =>
  on.locator("[data-chat-scroll]").evaluate((element) => element.scrollHeight - element.clientHeight - element.scrollTop);

const inView = (on: Page, messageId: string) =>
  on.evaluate((id) => {
    const scroller = document.querySelector("[data-chat-scroll]");
    const message = scroller?.querySelector(`[data-message-id="${CSS.escape(id)}"]`);
    if (!scroller || !message) return false;
    const box = message.getBoundingClientRect();
    const view = scroller.getBoundingClientRect();
    return box.bottom > view.top && box.top < view.bottom;
  }, messageId);

describe("more of the chat in a real browser", () => {
  it("Stop ends a streaming reply: the sidecar is interrupted and the reply shows it stopped", async () => {
    const dir = projectWith("chat-stop", [
      { read: 1 },
      { wait: { type: "user_message" } },
      {
        emit: {
          type: "session_init",
          sdkSessionId: "sdk-stop",
          model: "claude-test",
          skills: [],
          slashCommands: [],
          tools: [],
          apiKeySource: "none",
        },
      },
      { deltas: { count: 600, rate: 20, text: "word " } },
      { result: { totalCostUsd: 0.01 } },
      { mark: "turn" },
    ]);
    const on = await openProject(dir);
    try {
      await openSheet(on);
      await sayOn(on, "Tell me a long story");
      const reply = sheetOf(on).locator('[data-role="assistant"]').last();
      await until(async () => ((await reply.innerText()).match(/word/g) ?? []).length >= 5, "the reply streaming");
      await sheetOf(on).getByRole("button", { name: "Stop" }).click();

      await until(() => readSidecarLog(dir).some((line) => line.type === "interrupt"), "the interrupt at the sidecar");
      await sheetOf(on).getByRole("button", { name: "Send" }).waitFor();
      await reply.getByRole("alert").getByText("interrupted").waitFor();
      // Words that had arrived before the stop are still revealed after it, a few milliseconds
      // each; once they all show, nothing more comes, while an unstopped stream would add about
      // six words in every 300 ms.
      const wordsShown = async () => ((await reply.innerText()).match(/word/g) ?? []).length;
      let words = await wordsShown();
      await until(async () => {
        await on.waitForTimeout(300);
        const now = await wordsShown();
        const settled = now === words;
        words = now;
        return settled;
      }, "the words received before the stop all shown");
      expect(words).toBeLessThan(600);
      await on.waitForTimeout(300);
      expect(await wordsShown()).toBe(words);
    } finally {
      await on.close();
    }
  });

  it("resumes a past session from the history and deletes another, which stays gone after a reload", async () => {
    const dir = projectWith("chat-history", [{ read: 1 }]);
    const scopeKey = `project:${dir}`;
    const archived = (title: string, reply: string) => ({
      sdkSessionId: `sdk-${title}`,
      cost: 0.02,
      updatedAt: 1.7e12,
      messages: [chatMessage("m1", "user", title), chatMessage("m2", "assistant", reply)],
    });
    await call("archive_agent_session", {
      uid: "0c0c0c0c-0000-4000-8000-000000000001",
      scopeKey,
      title: "Plan the release",
      session: archived("Plan the release", "Here is the release plan."),
    });
    await call("archive_agent_session", {
      uid: "0c0c0c0c-0000-4000-8000-000000000002",
      scopeKey,
      title: "Old notes",
      session: archived("Old notes", "These notes are old."),
    });

    const on = await openProject(dir);
    try {
      await openSheet(on);
      const menu = () => on.getByRole("menu", { name: "Past sessions" });
      await sheetOf(on).getByRole("button", { name: "Past sessions" }).click();
      const oldRow = menu().locator("div.group", { hasText: "Old notes" });
      await oldRow.waitFor();
      await oldRow.hover();
      await oldRow.getByRole("button", { name: "Delete session" }).click();
      await oldRow.waitFor({ state: "detached" });

      await menu()
        .getByRole("menuitem", { name: /Plan the release/ })
        .click();
      await menu().waitFor({ state: "detached" });
      await sheetOf(on).getByText("Here is the release plan.").waitFor();

      await on.reload();
      await on.getByRole("heading", { name: "chat-history", level: 1 }).waitFor();
      await openSheet(on);
      // The resumed conversation is the live one now, and neither row is in the archive any more.
      await sheetOf(on).getByText("Here is the release plan.").waitFor();
      await sheetOf(on).getByRole("button", { name: "Past sessions" }).click();
      await menu().getByText("No past sessions yet.").waitFor();
    } finally {
      await on.close();
    }
  });

  it("stores a message sent while the clear of the empty conversation is still on its way after that clear", async () => {
    const dir = projectWith("chat-write-order", [{ read: 1 }]);
    const scopeKey = `project:${dir}`;
    // The page clears the scope's empty conversation when it loads. That clear is held here until
    // the chat sends its message to the agent, which it does after saving the message: any save
    // that reaches the host meanwhile is passed on first. The host takes requests side by side, so
    // this is one order they can land in.
    const passedOn: string[] = [];
    const answered: string[] = [];
    let held: Route | null = null;
    let heldOnce = false;
    const forward = async (route: Route, write: string) => {
      passedOn.push(write);
      const response = await route.fetch();
      await route.fulfill({ response });
      answered.push(write);
    };
    const releaseClear = async () => {
      const clear = held;
      held = null;
      if (clear) await forward(clear, "clear");
    };
    const on = await browser.context.newPage();
    on.setDefaultTimeout(WAIT_MS);
    await on.route("**/ipc", async (route) => {
      const { cmd, args } = JSON.parse(route.request().postData() ?? "{}") as { cmd: string; args: Record<string, unknown> };
      if (cmd === "agent_send") {
        await releaseClear();
        return route.continue();
      }
      if (args.scopeKey !== scopeKey) return route.continue();
      if (cmd === "clear_agent_session" && !heldOnce) {
        heldOnce = true;
        held = route;
        return;
      }
      const write = cmd === "clear_agent_session" ? "clear" : cmd === "save_agent_session" ? (args.base ? "tail" : "save") : cmd;
      const clearWaits = held !== null;
      await forward(route, write);
      if (clearWaits) await releaseClear();
    });
    try {
      const url = new URL("/project", agentHost.host.origin);
      url.searchParams.set("path", dir);
      await on.goto(url.toString());
      await on.getByRole("heading", { name: "chat-write-order", level: 1 }).waitFor();
      await until(() => heldOnce, "the clear of the empty conversation");
      await openSheet(on);
      await sayOn(on, "Keep this message");
      await until(() => answered.includes("clear") && answered.includes("save"), "the clear and the save answered");

      const stored = (await ipc(agentHost.host, "load_all_agent_sessions")).value as Record<
        string,
        { messages: Array<{ content: string }> }
      >;
      expect(stored[scopeKey]?.messages.map((message) => message.content)).toEqual(["Keep this message"]);
      expect(passedOn).toEqual(["clear", "save"]);
      await on.reload();
      await on.getByRole("heading", { name: "chat-write-order", level: 1 }).waitFor();
      await openSheet(on);
      await sheetOf(on).getByText("Keep this message").waitFor();
    } finally {
      await on.close();
    }
  });

  it("a long conversation shows its last message, follows a streaming reply and reaches its first by scrolling", async () => {
    const dir = projectWith("chat-long", [
      { read: 1 },
      { wait: { type: "user_message" } },
      {
        emit: {
          type: "session_init",
          sdkSessionId: "sdk-long",
          model: "claude-test",
          skills: [],
          slashCommands: [],
          tools: [],
          apiKeySource: "none",
        },
      },
      { deltas: { count: 120, rate: 20, text: "streamed words go on and on\n\n" } },
      { result: { totalCostUsd: 0.01 } },
    ]);
    const messages = conversation(600);
    await call("save_agent_session", {
      scopeKey: `project:${dir}`,
      session: { sdkSessionId: "sdk-long", cost: 0.5, updatedAt: 1.7e12, messages },
    });
    const on = await openProject(dir);
    try {
      await openSheet(on);
      await until(() => inView(on, "m600"), "the last message in view");
      // Only the messages near the view are drawn.
      expect(await sheetOf(on).locator("[data-message-id]").count()).toBeLessThan(60);

      await sayOn(on, "Go on");
      // The reply streams over six seconds and its words are revealed one by one behind the
      // stream (on a loaded machine the stream may end first), so the reply is found by its place
      // in the list. How far the list trails the growing reply depends on how often the machine
      // draws a frame; what does not is that the list keeps following (no "Scroll to latest")
      // and moves down with the reply, and that it settles at the end once the reply is whole.
      const replyNow = () =>
        on.evaluate(() => {
          const scroller = document.querySelector("[data-chat-scroll]")!;
          const replies = scroller.querySelectorAll('[data-role="assistant"]');
          const reply = replies[replies.length - 1];
          return {
            words: ((reply?.textContent ?? "").match(/streamed/g) ?? []).length,
            top: scroller.scrollTop,
            following: document.querySelector('[aria-label="Scroll to latest"]') === null,
          };
        });
      const seen: Array<{ words: number; top: number; following: boolean }> = [];
      await until(
        async () => {
          seen.push(await replyNow());
          return seen.at(-1)!.words >= 40;
        },
        "the reply's reveal reaching 40 words",
        60_000,
      );
      // The reveal takes at least 14 ms a word: the first sample came well before 40 words.
      expect(seen[0]!.words).toBeLessThan(40);
      expect(seen.every((sample) => sample.following)).toBe(true);
      expect(seen.at(-1)!.top).toBeGreaterThan(seen[0]!.top);
      await until(async () => (await sheetOf(on).locator('[data-streaming="true"]').count()) === 0, "the reply ending", 20_000);
      await until(async () => (await distanceFromEnd(on)) < 2, "the list settling at its end");

      // The user scrolls to the very top: the first message is drawn, and following stops.
      const box = (await on.locator("[data-chat-scroll]").boundingBox())!;
      await on.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await until(
        async () => {
          await on.mouse.wheel(0, -20_000);
          return inView(on, "m1");
        },
        "the first message in view",
        20_000,
      );
      await sheetOf(on).getByText("Question 0", { exact: true }).waitFor();
      await sheetOf(on).getByRole("button", { name: "Scroll to latest" }).click();
      await until(async () => (await distanceFromEnd(on)) < 2, "back at the end");
      expect(await sheetOf(on).getByRole("button", { name: "Scroll to latest" }).count()).toBe(0);
    } finally {
      await on.close();
    }
  });
});

describe("a conversation grown past the host's request limit", () => {
  let bigHost: AgentHost;
  let bigDir: string;

  beforeAll(async () => {
    bigDir = projectWith("chat-too-big", [{ read: 1 }]);
    // Stored before the host starts (as an older version kept it in the state file): too big for
    // any request the page can send back.
    const session = {
      sdkSessionId: "sdk-big",
      cost: 1,
      updatedAt: 1.7e12,
      messages: [
        chatMessage("m1", "user", "Read the whole log"),
        {
          id: "toolu_1",
          role: "tool",
          content: "",
          tool: {
            name: "Read",
            input: { file_path: "/var/log/huge.log" },
            summary: "huge.log",
            status: "done",
            result: "x".repeat(64 * 1024 * 1024),
          },
        },
        chatMessage("m2", "assistant", "The log is very long."),
      ],
    };
    const state = {
      dev_root: devRoot,
      projects: [{ name: "chat-too-big", path: bigDir }],
      agent_sessions: { [`project:${bigDir}`]: session },
    };
    bigHost = await startAgentHost({ dataFiles: { "state.json": JSON.stringify(state) } });
  }, 60_000);

  afterAll(async () => {
    await bigHost?.stop();
  });

  it("says that it could not be saved instead of pretending", async () => {
    const on = await browser.context.newPage();
    // The host reads 64 MB from its database and the page parses them, draws the conversation
    // and tries to save it whole: how long that takes depends on the machine and its load alone,
    // so each step waits for its condition with no limit of its own but the test's.
    on.setDefaultTimeout(0);
    try {
      await on.goto(bigHost.host.url);
      const url = new URL("/project", bigHost.host.origin);
      url.searchParams.set("path", bigDir);
      await on.goto(url.toString());
      await on.getByRole("heading", { name: "chat-too-big", level: 1 }).waitFor();
      await openSheet(on);
      // The conversation is loaded once the page's own loads are done.
      await sheetOf(on).getByText("The log is very long.").waitFor();
      await sheetOf(on).getByRole("alert").filter({ hasText: "This conversation could not be saved." }).waitFor();
      await on.screenshot({ path: path.join(artifacts, "chat-sheet-save-failed.png") });
    } finally {
      await on.close();
    }
  }, 600_000);
});
