// Every surface that floats over a page (menus, the palette, hover cards and previews, dialogs, the
// mention picker, the update notice, the chat sheet) in a real browser, in the light and the dark
// theme: each is drawn on an opaque background, so the page never shows through its rows. A
// screenshot of each is left in test-artifacts/surface-<theme>-<name>.png.
import { generateKeyPairSync, randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startAgentHost, type AgentHost } from "./agent-host";
import { centreOf, drag, fixtures } from "./board-helpers";
import { WAIT_MS, ipc, startBrowser, type RunningBrowser } from "./host";
import { artifacts } from "./pages-setup";

const blocks = (id: string) => [{ depends_on_id: id, type: "blocks" }];
const ISSUES = [
  { id: "qf-1", title: "Release epic", status: "in_progress", priority: 1, issue_type: "epic" },
  { id: "qf-2", title: "Write the notes", status: "open", priority: 2, issue_type: "task", parent: "qf-1" },
  { id: "qf-3", title: "Tag the build", status: "in_progress", priority: 1, issue_type: "task", parent: "qf-1" },
  { id: "qf-4", title: "Parser", status: "open", priority: 0, issue_type: "feature" },
  { id: "qf-5", title: "Waits on the parser", status: "open", priority: 1, issue_type: "task", dependencies: blocks("qf-4") },
  { id: "qf-6", title: "Old task", status: "closed", priority: 3, issue_type: "chore", closed_at: "2026-01-02T10:00:00Z" },
  { id: "qf-7", title: "Lexer", status: "open", priority: 2, issue_type: "bug" },
];

// The sidecar double asks a question after the first message of each run, so the page's leave
// guard has something to guard.
const SCENARIO = [
  { read: 1 },
  { wait: { type: "user_message" } },
  { question: { correlationId: "q-1", question: "Which column first?", options: [{ label: "Ready" }, { label: "Inbox" }] } },
];

/** A minisign public-key file for the host's key option; the check offers an update without using it. */
function updateKey(): string {
  const { publicKey } = generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x!, "base64url");
  const line = Buffer.concat([Buffer.from("Ed"), randomBytes(8), raw]).toString("base64");
  return Buffer.from(`untrusted comment: minisign public key\n${line}\n`).toString("base64");
}

/** A feed that offers 0.2.0 to every check. */
async function serveFeed(): Promise<{ base: string; stop(): Promise<void> }> {
  const server = http.createServer((request, response) => {
    if (new URL(request.url ?? "/", "http://127.0.0.1").pathname !== "/updater") {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": "application/json" });
    response.end(
      JSON.stringify({
        version: "0.2.0",
        notes: "- **Faster** board\n- Fewer clicks",
        url: "http://127.0.0.1:9/package",
        signature: Buffer.from("not used by a check").toString("base64"),
      }),
    );
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as { port: number };
  return {
    base: `http://127.0.0.1:${port}/updater`,
    stop: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

let devRoot: string;
let projectDir: string;
let feed: Awaited<ReturnType<typeof serveFeed>>;
let agentHost: AgentHost;
let browser: RunningBrowser;
let page: Page;

beforeAll(async () => {
  devRoot = mkdtempSync(path.join(tmpdir(), "quarn-e2e-surfaces-"));
  projectDir = path.join(devRoot, "surface-demo");
  mkdirSync(path.join(projectDir, ".quarn"), { recursive: true });
  writeFileSync(
    path.join(projectDir, ".quarn", "double-issues.json"),
    JSON.stringify({ prefix: "qf", next: ISSUES.length + 1, issues: ISSUES }),
  );
  writeFileSync(path.join(projectDir, "agent-sidecar.scenario.json"), JSON.stringify(SCENARIO));
  process.env.PATH = `${fixtures}:${process.env.PATH ?? ""}`;
  mkdirSync(artifacts, { recursive: true });
  feed = await serveFeed();
  agentHost = await startAgentHost({ args: ["--update-feed", feed.base, "--update-pubkey", updateKey()] });
  const chosen = await ipc(agentHost.host, "set_dev_root", { path: devRoot });
  if (!chosen.ok) throw new Error(`set_dev_root failed: ${JSON.stringify(chosen.error)}`);
  browser = await startBrowser();
  page = await browser.context.newPage();
  page.setDefaultTimeout(WAIT_MS);
  await page.goto(agentHost.host.url);
});

afterAll(async () => {
  await browser?.close();
  await agentHost?.stop();
  await feed?.stop();
  rmSync(devRoot, { recursive: true, force: true });
});

/** The element's computed background colour and its alpha (0 to 255) as the browser paints it. */
function paintedBackground(locator: Locator): Promise<{ color: string; alpha: number }> {
  return locator.evaluate((element) => {
    const color = getComputedStyle(element).backgroundColor;
    const canvas = document.createElement("canvas");
    canvas.width = 1;
    canvas.height = 1;
    const context = canvas.getContext("2d")!;
    // A colour the canvas cannot read leaves this transparent one in place.
    context.fillStyle = "rgba(0, 0, 0, 0)";
    context.fillStyle = color;
    context.fillRect(0, 0, 1, 1);
    return { color, alpha: context.getImageData(0, 0, 1, 1).data[3]! };
  });
}

describe.each(["light", "dark"] as const)("floating surfaces in the %s theme", (theme) => {
  const checked: string[] = [];

  async function surface(name: string, locator: Locator) {
    await locator.waitFor();
    const { color, alpha } = await paintedBackground(locator);
    expect(alpha, `${name}: background ${color}`).toBe(255);
    checked.push(name);
    await page.screenshot({ path: path.join(artifacts, `surface-${theme}-${name}.png`) });
  }

  async function hoverFor(name: string, target: Locator) {
    await target.hover();
    await surface(name, page.getByRole("tooltip"));
    await page.mouse.move(5, 700);
    await page.getByRole("tooltip").waitFor({ state: "detached" });
  }

  it("draws every menu, dialog, card and picker on an opaque background", { timeout: 300_000 }, async () => {
    await page.evaluate((choice) => {
      localStorage.clear();
      localStorage.setItem("quarn.theme", choice);
    }, theme);
    const board = new URL("/project", agentHost.host.origin);
    board.searchParams.set("path", projectDir);
    await page.goto(board.toString());
    await page.getByRole("heading", { name: "surface-demo", level: 1 }).waitFor();
    await page.locator('[data-column="ready"] [data-card-id]').first().waitFor();
    await expect(page.evaluate(() => document.documentElement.classList.contains("dark"))).resolves.toBe(theme === "dark");

    await page.getByRole("button", { name: /^Menu / }).click();
    await surface("settings-menu", page.getByRole("menu", { name: /^Menu / }));
    await page.keyboard.press("Escape");
    await page.getByRole("menu").waitFor({ state: "detached" });

    await page.keyboard.press("Control+KeyK");
    await page.keyboard.type("Pa");
    await page.getByRole("option", { name: /Parser/ }).waitFor();
    await surface("palette", page.getByRole("dialog", { name: "Command palette" }));
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Command palette" }).waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Filter", exact: true }).click();
    await surface("filter-menu", page.getByRole("menu", { name: "Filter" }));
    await page.keyboard.press("Escape");
    await page.getByRole("menu").waitFor({ state: "detached" });

    await hoverFor("column-preview", page.locator('[data-strip="done"]'));
    await page.locator('[data-strip="blocked"]').click();
    await hoverFor("hover-card", page.locator('[data-column="blocked"]').getByRole("button", { name: "4", exact: true }));
    await hoverFor("strip-preview", page.locator('[data-epic-strip="qf-1"]').getByRole("button"));

    // The close-reason dialog, for a card dropped on Done; Escape leaves the issue open.
    const done = await centreOf(page.locator('[data-strip="done"]'));
    await drag(page, page.locator('[data-card-id="qf-7"]'), { x: done.x, y: done.y });
    const closeDialog = page.getByRole("dialog", { name: "Close issue" });
    await surface("close-dialog", closeDialog);
    await expect(closeDialog.innerText()).resolves.toContain("Why is #7 done?");
    await page.keyboard.press("Escape");
    await closeDialog.waitFor({ state: "detached" });

    // The update notice: the feed offers an update at the first check after the page loaded.
    await page.getByRole("button", { name: "Update", exact: true }).click();
    await page.getByRole("dialog", { name: "Update", exact: true }).getByText("Fewer clicks").waitFor();
    await surface("update-notice", page.getByRole("dialog", { name: "Update", exact: true }));
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Update", exact: true }).waitFor({ state: "detached" });

    // The agent chat: its sheet, the # mention picker, the past sessions, and the leave guard.
    await page.getByRole("button", { name: /Open the Claude chat/ }).click();
    const sheet = page.getByRole("dialog", { name: "Chat with Claude" });
    await surface("chat-sheet", sheet);
    const composer = sheet.getByRole("textbox", { name: "Ask about this project…" });
    await composer.click();
    await page.keyboard.type("#Par");
    await page.getByRole("option", { name: /Parser/ }).waitFor();
    await surface("mention-picker", page.locator("[data-mention-picker]"));
    await page.keyboard.press("Escape");
    await page.locator("[data-mention-picker]").waitFor({ state: "detached" });

    await sheet.getByRole("button", { name: "Past sessions" }).click();
    const history = page.getByRole("menu", { name: "Past sessions" });
    await surface("past-sessions", history);
    await surface("past-sessions-heading", history.getByText("Past sessions", { exact: true }));
    await page.keyboard.press("Escape");
    await history.waitFor({ state: "detached" });

    await composer.click();
    await page.keyboard.press("Control+KeyA");
    await page.keyboard.type("Where do I start?");
    await page.keyboard.press("Enter");
    await sheet.getByRole("group", { name: "Claude is asking" }).waitFor();
    // Escape leaves the composer first, then closes the sheet.
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await page.locator('[data-agent-sheet="closed"]').waitFor();
    await page.getByRole("link", { name: "Projects" }).click();
    const guard = page.getByRole("alertdialog", { name: "A question needs your answer" });
    await surface("leave-guard", guard);
    await guard.getByRole("button", { name: "Leave & abort" }).click();
    await guard.waitFor({ state: "detached" });

    expect(checked).toEqual([
      "settings-menu",
      "palette",
      "filter-menu",
      "column-preview",
      "hover-card",
      "strip-preview",
      "close-dialog",
      "update-notice",
      "chat-sheet",
      "mention-picker",
      "past-sessions",
      "past-sessions-heading",
      "leave-guard",
    ]);
  });
});

describe("the epic's type tag", () => {
  it("is set in the body face, not the heading's, on the sub-board's title", async () => {
    await page.evaluate(() => localStorage.clear());
    const board = new URL("/project", agentHost.host.origin);
    board.searchParams.set("path", projectDir);
    await page.goto(board.toString());
    await page.locator('[data-epic-strip="qf-1"]').getByRole("button").click();
    const heading = page.locator('[data-epic-board="qf-1"]').getByRole("heading", { name: /Release epic/ });
    await heading.waitFor();
    const fonts = await heading.evaluate((element) => ({
      heading: getComputedStyle(element).fontFamily,
      tag: getComputedStyle(element.querySelector("span")!).fontFamily,
      body: getComputedStyle(document.body).fontFamily,
    }));
    expect(fonts.heading).toContain("Merriweather");
    expect(fonts.tag).toBe(fonts.body);
  });
});
