// The project page over a long stored conversation, in Debian's headless chromium through
// quarn-dashboard-host: from the navigation to the page to the first frame that shows the page's
// heading, its chat button and the card of its one issue, against the same page of a host that stores no conversation at
// all (the baseline). The conversation is bench/chat_fixtures.mjs's long one: 5,000 messages, 100
// of them tool calls with a result of 100 KB each, 10.9 MB serialised. Each round loads the page
// afresh in both, alternating which goes first, and then opens the chat sheet of the long one:
// from the click to the first frame that shows the conversation's last message.
//
//   node bench/chat_page_load.mjs [--rounds 5] [--messages 5000]
//
// Build the interface and the host first (ui: npx vite build; then ninja quarn-dashboard-host).
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { longConversation } from "./chat_fixtures.mjs";
import { loadTs, option, root } from "./chat_bench_setup.mjs";

const rounds = Number(option("rounds", "5"));
const messageCount = Number(option("messages", "5000"));
const GOAL_RATIO = 1.5;

/** Loads the project page in a new tab; answers the time from navigation start to its first frame. */
async function drawPage(context, target) {
  const page = await context.newPage();
  page.setDefaultTimeout(120_000);
  await page.goto(target.host.url);
  await page.goto(target.projectUrl, { waitUntil: "commit" });
  const drawnMs = await page.waitForFunction(
    (name) => {
      const heading = [...document.querySelectorAll("h1")].some((h) => h.textContent === name);
      const chat = [...document.querySelectorAll("button")].some((b) => (b.textContent ?? "").includes("Open the Claude chat"));
      const card = (document.querySelector("main") ?? document.body).textContent.includes("Board order");
      // Run inside an animation frame: the frame this one prepares is the first to show them.
      return heading && chat && card ? performance.now() : false;
    },
    target.name,
    { polling: "raf", timeout: 120_000 },
  );
  return { page, drawnMs: await drawnMs.jsonValue() };
}

/** Opens the sheet; answers the time from the click to the first frame that shows the last message. */
async function openSheet(page, lastId) {
  return page.evaluate(async (id) => {
    const button = [...document.querySelectorAll("button")].find((b) => (b.textContent ?? "").includes("Open the Claude chat"));
    const start = performance.now();
    button.click();
    for (;;) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const scroller = document.querySelector('[data-agent-sheet="open"] [data-chat-scroll]');
      const last = scroller?.querySelector(`[data-message-id="${CSS.escape(id)}"]`);
      if (scroller && last) {
        const box = last.getBoundingClientRect();
        const view = scroller.getBoundingClientRect();
        if (box.bottom > view.top && box.top < view.bottom) return performance.now() - start;
      }
      if (performance.now() - start > 60_000) throw new Error("the sheet never showed the last message");
    }
  }, lastId);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const ms = (value) => `${value.toFixed(0)} ms`;
const load = () => execFileSync("uptime", { encoding: "utf8" }).trim().replace(/.*load average: /, "load ");

async function main() {
  const { ipc, startBrowser, startHost } = await loadTs("e2e/host.ts");
  const work = mkdtempSync(path.join(tmpdir(), "quarn-bench-page-"));
  process.env.PATH = `${path.join(root, "tests", "fixtures")}:${process.env.PATH ?? ""}`;
  const name = "long-chat";
  const dir = path.join(work, name);
  mkdirSync(path.join(dir, ".quarn"), { recursive: true });
  writeFileSync(
    path.join(dir, ".quarn", "double-issues.json"),
    JSON.stringify({ prefix: "qd", next: 2, issues: [{ id: "qd-1", title: "Board order", status: "open", priority: 1, issue_type: "task" }] }),
  );
  const messages = longConversation(messageCount);
  const session = { sdkSessionId: "sdk-bench", cost: 1.5, messages, updatedAt: Date.now() };
  const bytes = Buffer.byteLength(JSON.stringify(session));
  const withChat = { label: "ours", host: await startHost({ testHooks: false }) };
  const without = { label: "baseline", host: await startHost({ testHooks: false }) };
  const browser = await startBrowser();
  try {
    for (const target of [withChat, without]) {
      const answer = await ipc(target.host, "set_dev_root", { path: work });
      if (!answer.ok) throw new Error(`set_dev_root: ${answer.error}`);
      const url = new URL("/project", target.host.origin);
      url.searchParams.set("path", dir);
      target.projectUrl = url.toString();
      target.name = name;
      target.drawn = [];
    }
    const scopeKey = `project:${dir}`;
    // Stored as the chat stores it: named by a revision, which the page's next save builds on.
    const store = async (round) => {
      const saved = await ipc(withChat.host, "save_agent_session", { scopeKey, session, revision: `bench-${round}` });
      if (!saved.ok) throw new Error(`save_agent_session: ${saved.error}`);
    };
    const opened = [];
    console.log(
      `project page: ours over a stored conversation of ${messages.length} messages (${(bytes / 1024 / 1024).toFixed(1)} MB), ` +
        `baseline the same page on a host without one; headless chromium; goal ours <= ${GOAL_RATIO} x baseline`,
    );
    for (let round = 1; round <= rounds; round += 1) {
      // Every round starts from the stored conversation, whatever the last round's page saved.
      await store(round);
      const order = round % 2 === 1 ? [withChat, without] : [without, withChat];
      let openMs = NaN;
      for (const target of order) {
        const { page, drawnMs } = await drawPage(browser.context, target);
        target.drawn.push(drawnMs);
        if (target === withChat) {
          openMs = await openSheet(page, messages.at(-1).id);
          opened.push(openMs);
        }
        await page.close();
      }
      const ours = withChat.drawn.at(-1);
      const base = without.drawn.at(-1);
      console.log(
        `round ${round}: page drawn ours ${ms(ours)}, baseline ${ms(base)}, ratio ${(ours / base).toFixed(2)}; ` +
          `sheet shows the last message ${ms(openMs)} after the click (${load()})`,
      );
    }
    const ours = median(withChat.drawn);
    const base = median(without.drawn);
    console.log(
      `median: page drawn ours ${ms(ours)}, baseline ${ms(base)}, ratio ${(ours / base).toFixed(2)} (goal <= ${GOAL_RATIO}); ` +
        `sheet shows the last message ${ms(median(opened))} after the click (${load()})`,
    );
  } finally {
    await browser.close();
    await withChat.host.stop();
    await without.host.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
