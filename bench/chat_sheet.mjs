// The chat sheet over a long stored conversation, in Debian's headless chromium through
// quarn-dashboard-host with the sidecar double. The conversation holds 5,000 messages, 100 of them
// tool calls with a result of 100 KB each; the double streams a reply at 50 deltas a second, turn
// after turn. Measured for each round:
//   - opening the sheet: from the click on the chat button to the first frame that shows the
//     conversation's last message;
//   - delta to paint: from the double writing a delta (its `sentAt`) to the first frame whose
//     reply shows that delta's word (so the reveal pacing is included);
//   - main-thread tasks over 50 ms while a reply streams (PerformanceObserver "longtask");
//   - the JS heap after each turn, after a forced collection, against the serialised conversation.
// The baseline is the same page and the same turns over a conversation of 10 messages, measured in
// the same run; the two alternate which goes first, round by round.
//
//   node bench/chat_sheet.mjs [--rounds 3] [--turns 10] [--deltas 100] [--rate 50] [--messages 5000]
//
// Build the interface and the host first (ui: npm run build; then ninja quarn-dashboard-host). The
// host is started through the end-to-end tests' own helpers (ui/e2e/agent-host.ts, host.ts).
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..");
const ui = path.join(root, "ui");
const require = createRequire(path.join(ui, "package.json"));
const { runnerImport } = await import(require.resolve("vite"));

function option(name, fallback) {
  const index = process.argv.indexOf(`--${name}`);
  return index >= 0 ? process.argv[index + 1] : fallback;
}
const rounds = Number(option("rounds", "3"));
const turns = Number(option("turns", "10"));
const deltaCount = Number(option("deltas", "100"));
const rate = Number(option("rate", "50"));
const messageCount = Number(option("messages", "5000"));
const toolResults = 100;
const toolResultBytes = 100 * 1024;
const WORD = "word ";
// --profile: print where the page's script spent its time in the first turn (build without minification).
const profiling = process.argv.includes("--profile");
// --detail: print, for each turn, the deltas painted later than the p95 goal.
const detailed = process.argv.includes("--detail");
const REVEAL_GRACE_MS = Number(option("grace", "15000"));

const GOALS = { openMs: 200, p95Ms: 50, p99Ms: 100, longTaskMs: 50, heapSlackMb: 50 };

async function loadTs(file) {
  const { module } = await runnerImport(path.join(ui, file), { configFile: false, logLevel: "silent", root: ui });
  return module;
}

// ---------------------------------------------------------------------------------------------
// The conversations

function toolResult(i) {
  const entries = [];
  let size = 0;
  for (let n = 0; size < toolResultBytes; n += 1) {
    const entry = { path: `src/module-${i}/file-${n}.ts`, line: n * 7, text: `export function handler${n}(input) { return input.map((x) => x * ${n}); }` };
    size += JSON.stringify(entry).length + 1;
    entries.push(entry);
  }
  return { matches: entries };
}

function reply(i) {
  return [
    `Answer ${i}: the board reads its layout from **the cache** and writes it back after every move.`,
    "",
    `- first, the column order for issue #${i % 40}`,
    "- then the cards, one after another",
    "",
    "```ts",
    `const layout${i} = readLayout(cache);`,
    "```",
    "",
    "That is why a stale cache shows the old order until the refresh lands.",
  ].join("\n");
}

function longConversation(count) {
  const messages = [];
  const toolEvery = Math.floor(count / toolResults);
  for (let i = 0; messages.length < count; i += 1) {
    const n = messages.length;
    if (n % toolEvery === Math.floor(toolEvery / 2) && messages.filter((m) => m.role === "tool").length < toolResults) {
      messages.push({
        id: `toolu_${n}`,
        role: "tool",
        content: "",
        tool: { name: "Grep", input: { pattern: `handler${n}`, path: "src" }, summary: `handler${n} in src`, status: "done", result: toolResult(n) },
      });
    } else if (i % 2 === 0) {
      messages.push({ id: `m${n + 1}`, role: "user", content: `Question ${i}: why does the board forget its order after a refresh?`, at: 1.7e12 + n });
    } else {
      messages.push({ id: `m${n + 1}`, role: "assistant", content: reply(i), at: 1.7e12 + n });
    }
  }
  return messages;
}

function shortConversation() {
  return longConversation(10).map((message) => (message.role === "tool" ? { ...message, tool: { ...message.tool, result: toolResult(0) } } : message));
}

function scenario() {
  const turn = [
    { wait: { type: "user_message" } },
    { emit: { type: "session_init", sdkSessionId: "sdk-bench", model: "claude-bench", skills: [], slashCommands: [], tools: [], apiKeySource: "none" } },
    { deltas: { count: deltaCount, rate, text: WORD } },
    { result: { totalCostUsd: 0.5 } },
    { mark: "turn" },
  ];
  return [{ read: 1 }, ...Array.from({ length: turns + 2 }, () => turn).flat()];
}

// ---------------------------------------------------------------------------------------------
// In the page

// Installed before the page's own scripts: keeps every delta as it arrives, every long task, and a
// sampler that notes, after each painted frame, how many words the streaming reply shows.
const PAGE_PROBES = () => {
  window.__bench = { deltas: [], results: [], longTasks: [], frames: [], sampling: false };
  const now = () => performance.timeOrigin + performance.now();
  const Native = window.EventSource;
  window.EventSource = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (event) => {
        const data = event.data;
        if (!data.includes("assistant_delta") && !data.includes('\\"result\\"')) return;
        try {
          const line = JSON.parse(JSON.parse(data).payload);
          if (line.type === "assistant_delta") window.__bench.deltas.push({ seq: line.seq, sentAt: line.sentAt, at: now() });
          else if (line.type === "result") window.__bench.results.push(now());
        } catch {
          // not one of the sidecar's lines
        }
      });
    }
  };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__bench.longTasks.push({ start: performance.timeOrigin + entry.startTime, duration: entry.duration });
  }).observe({ type: "longtask", buffered: true });
  const channel = new MessageChannel();
  let pending = false;
  channel.port1.onmessage = () => {
    pending = false;
    // The reply being streamed, followed by its node until the turn's end (it stops being marked
    // as streaming when the result arrives, while its last words are still being revealed).
    const bench = window.__bench;
    if (!bench.reply?.isConnected) bench.reply = document.querySelector('[data-role="assistant"][data-streaming="true"]');
    const bubble = bench.reply;
    if (bubble) window.__bench.frames.push({ at: now(), words: bubble.textContent.split(/\s+/).filter(Boolean).length });
  };
  const loop = () => {
    // After this frame's paint, the message below runs: its time is when the frame was shown.
    if (window.__bench.sampling && !pending) {
      pending = true;
      channel.port2.postMessage(0);
    }
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
};

async function heapUsed(cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  await cdp.send("HeapProfiler.collectGarbage");
  const { usedSize } = await cdp.send("Runtime.getHeapUsage");
  return usedSize;
}

/** Opens the sheet and answers the time until a frame shows the last message. */
async function openSheet(page, lastId) {
  return page.evaluate(async (id) => {
    const button = [...document.querySelectorAll("button")].find((b) => (b.textContent ?? "").includes("Open the Claude chat"));
    const start = performance.now();
    button.click();
    const shown = () => {
      const scroller = document.querySelector('[data-agent-sheet="open"] [data-chat-scroll]');
      const last = scroller?.querySelector(`[data-message-id="${CSS.escape(id)}"]`);
      if (!scroller || !last) return false;
      const box = last.getBoundingClientRect();
      const view = scroller.getBoundingClientRect();
      return box.bottom > view.top && box.top < view.bottom;
    };
    for (;;) {
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      if (shown()) return performance.now() - start;
      if (performance.now() - start > 20_000) throw new Error("the sheet never showed the last message");
    }
  }, lastId);
}

async function closeSheet(page) {
  await page.keyboard.press("Escape");
  await page.keyboard.press("Escape");
  await page.locator('[data-agent-sheet="closed"]').waitFor();
}

/** One turn: send, stream, wait for the reply to be shown whole; answers its figures. */
async function oneTurn(page, cdp, number) {
  await page.evaluate(() => {
    Object.assign(window.__bench, { deltas: [], results: [], frames: [], reply: null, sampling: true });
  });
  const box = page.getByRole("dialog", { name: "Chat with Claude" }).getByRole("textbox");
  await box.click();
  await page.keyboard.type(`turn ${number}`);
  await page.keyboard.press("Enter");
  // The turn ends with its result; the reply then has REVEAL_GRACE_MS to show its last word.
  await page.waitForFunction(() => window.__bench.results.length > 0, null, { timeout: 60_000, polling: 50 });
  const whole = await page
    .waitForFunction((count) => window.__bench.frames.some((frame) => frame.words >= count), deltaCount, {
      timeout: REVEAL_GRACE_MS,
      polling: 100,
    })
    .then(() => true)
    .catch(() => false);
  const probe = await page.evaluate(() => {
    window.__bench.sampling = false;
    const { deltas, results, frames, longTasks } = window.__bench;
    return { deltas, results, frames, longTasks };
  });
  // A delta never shown counts with the time it waited until the end of the observation.
  const latencies = [];
  let unpainted = 0;
  const observedUntil = probe.frames.at(-1)?.at ?? Date.now();
  for (const delta of probe.deltas) {
    const frame = probe.frames.find((f) => f.words >= delta.seq + 1 && f.at >= delta.at - 1);
    if (frame) latencies.push(frame.at - delta.sentAt);
    else {
      unpainted += 1;
      latencies.push(observedUntil - delta.sentAt);
    }
  }
  const first = probe.deltas[0]?.at ?? Infinity;
  const end = probe.results[0] ?? -Infinity;
  const longTasks = probe.longTasks.filter((task) => task.start + task.duration >= first && task.start <= end).map((task) => task.duration);
  await page.evaluate(() => {
    window.__bench.longTasks = [];
  });
  // The save after the turn goes out before the heap is read.
  await page.waitForTimeout(300);
  if (!whole) await page.waitForFunction(() => document.querySelector('[data-role="assistant"][data-streaming="true"]') === null);
  const arrivals = probe.deltas.map((delta) => delta.at - delta.sentAt);
  if (detailed) {
    const slow = probe.deltas
      .map((delta, i) => ({ seq: delta.seq, arrival: delta.at - delta.sentAt, paint: latencies[i] }))
      .filter((d) => d.paint > GOALS.p95Ms)
      .map((d) => `${d.seq}:${d.arrival.toFixed(0)}/${d.paint.toFixed(0)}`);
    console.log(`    turn ${number}: ${slow.length} deltas over ${GOALS.p95Ms} ms (seq:arrival/paint ms) ${slow.slice(0, 30).join(" ")}`);
  }
  return { latencies, arrivals, unpainted, received: probe.deltas.length, longTasks, heap: await heapUsed(cdp) };
}

function printProfile(taken) {
  const self = new Map();
  const byId = new Map(taken.nodes.map((node) => [node.id, node]));
  taken.samples.forEach((id, index) => {
    const node = byId.get(id);
    const key = `${node.callFrame.functionName || "(anonymous)"} ${node.callFrame.url.split("/").pop()}:${node.callFrame.lineNumber}`;
    self.set(key, (self.get(key) ?? 0) + (taken.timeDeltas[index] ?? 0) / 1000);
  });
  for (const [key, spent] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`    ${spent.toFixed(1).padStart(8)} ms  ${key}`);
}

function quantile(values, q) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

/** A linear fit's slope of the values against their index. */
function slope(values) {
  const n = values.length;
  if (n < 2) return 0;
  const mx = (n - 1) / 2;
  const my = values.reduce((a, b) => a + b, 0) / n;
  let num = 0;
  let den = 0;
  values.forEach((y, x) => {
    num += (x - mx) * (y - my);
    den += (x - mx) ** 2;
  });
  return num / den;
}

async function measure(context, target) {
  const page = await context.newPage();
  page.setDefaultTimeout(180_000);
  await page.addInitScript(PAGE_PROBES);
  const cdp = await context.newCDPSession(page);
  await page.goto(target.startUrl);
  const loadStart = performance.now();
  await page.goto(target.projectUrl);
  await page.getByRole("heading", { name: target.name, level: 1 }).waitFor();
  await page.getByRole("button", { name: /Open the Claude chat/ }).waitFor();
  const loadMs = performance.now() - loadStart;
  // Let the page's first save and the issue refresh settle.
  await page.waitForTimeout(1500);
  const openMs = await openSheet(page, target.lastId);
  await closeSheet(page);
  const reopenMs = await openSheet(page, target.lastId);
  const results = [];
  for (let turn = 1; turn <= turns; turn += 1) {
    const profile = profiling && turn === 1 && target.name === "long-chat";
    if (profile) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.start");
    }
    results.push(await oneTurn(page, cdp, turn));
    if (profile) printProfile((await cdp.send("Profiler.stop")).profile);
  }
  await page.close();
  const latencies = results.flatMap((r) => r.latencies);
  const arrivals = results.flatMap((r) => r.arrivals);
  const heaps = results.map((r) => r.heap);
  return {
    loadMs,
    openMs,
    reopenMs,
    p95: quantile(latencies, 0.95),
    p99: quantile(latencies, 0.99),
    arrivalP95: quantile(arrivals, 0.95),
    unpainted: results.reduce((sum, r) => sum + r.unpainted, 0),
    received: results.reduce((sum, r) => sum + r.received, 0),
    longTasks: results.flatMap((r) => r.longTasks),
    heapFirst: heaps[0],
    heapLast: heaps.at(-1),
    heapMax: Math.max(...heaps),
    heapSlope: slope(heaps),
  };
}

const ms = (value) => `${value.toFixed(1)} ms`;
const mb = (bytes) => `${(bytes / 1024 / 1024).toFixed(1)} MB`;
const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : "n/a");

function report(round, ours, base, serialisedBytes) {
  const load = execFileSync("uptime", { encoding: "utf8" }).trim();
  const heapGoal = 2 * serialisedBytes + GOALS.heapSlackMb * 1024 * 1024;
  const longest = (tasks) => (tasks.length ? Math.max(...tasks) : 0);
  const over = (tasks) => tasks.filter((d) => d > GOALS.longTaskMs).length;
  console.log(`round ${round}  (${load})`);
  console.log(
    `  page drawn:        ours ${ms(ours.loadMs)}, baseline ${ms(base.loadMs)}, ratio to baseline ${ratio(ours.loadMs, base.loadMs)}`,
  );
  console.log(
    `  sheet open:        ours ${ms(ours.openMs)} (again ${ms(ours.reopenMs)}), goal < ${GOALS.openMs} ms, ratio to goal ${ratio(ours.openMs, GOALS.openMs)}; ` +
      `baseline ${ms(base.openMs)}, ratio to baseline ${ratio(ours.openMs, base.openMs)}`,
  );
  console.log(
    `  delta to paint:    ours p95 ${ms(ours.p95)} p99 ${ms(ours.p99)} (${ours.received} deltas, ${ours.unpainted} not shown within ${REVEAL_GRACE_MS / 1000} s of the result), goal p95 < ${GOALS.p95Ms} ms p99 < ${GOALS.p99Ms} ms, ` +
      `ratio to goal ${ratio(ours.p95, GOALS.p95Ms)} / ${ratio(ours.p99, GOALS.p99Ms)}; baseline p95 ${ms(base.p95)} p99 ${ms(base.p99)}, ratio ${ratio(ours.p95, base.p95)} / ${ratio(ours.p99, base.p99)}`,
  );
  console.log(`    (of which delivery to the page, p95: ours ${ms(ours.arrivalP95)}, baseline ${ms(base.arrivalP95)})`);
  console.log(
    `  tasks over 50 ms:  ours ${over(ours.longTasks)} (longest ${ms(longest(ours.longTasks))}), goal 0, ratio to goal ${ratio(longest(ours.longTasks), GOALS.longTaskMs)}; ` +
      `baseline ${over(base.longTasks)} (longest ${ms(longest(base.longTasks))})`,
  );
  console.log(
    `  JS heap:           ours ${mb(ours.heapLast)} after ${turns} turns (max ${mb(ours.heapMax)}, first ${mb(ours.heapFirst)}, ${(ours.heapSlope / 1024).toFixed(0)} KB a turn), ` +
      `goal <= ${mb(heapGoal)} (2 x ${mb(serialisedBytes)} serialised + ${GOALS.heapSlackMb} MB) and flat, ratio to goal ${ratio(ours.heapMax, heapGoal)}; ` +
      `baseline ${mb(base.heapLast)} (${(base.heapSlope / 1024).toFixed(0)} KB a turn), ratio ${ratio(ours.heapLast, base.heapLast)}`,
  );
}

async function main() {
  const { startAgentHost } = await loadTs("e2e/agent-host.ts");
  const { ipc, startBrowser } = await loadTs("e2e/host.ts");
  const work = mkdtempSync(path.join(tmpdir(), "quarn-bench-chat-"));
  process.env.PATH = `${path.join(root, "tests", "fixtures")}:${process.env.PATH ?? ""}`;
  const targets = [
    { name: "long-chat", messages: longConversation(messageCount) },
    { name: "short-chat", messages: shortConversation() },
  ];
  for (const target of targets) {
    target.dir = path.join(work, target.name);
    mkdirSync(path.join(target.dir, ".quarn"), { recursive: true });
    writeFileSync(
      path.join(target.dir, ".quarn", "double-issues.json"),
      JSON.stringify({ prefix: "qd", next: 2, issues: [{ id: "qd-1", title: "Board order", status: "open", priority: 1, issue_type: "task" }] }),
    );
    writeFileSync(path.join(target.dir, "agent-sidecar.scenario.json"), JSON.stringify(scenario()));
    target.lastId = target.messages.at(-1).id;
  }
  const agentHost = await startAgentHost();
  const browser = await startBrowser();
  try {
    const answer = await ipc(agentHost.host, "set_dev_root", { path: work });
    if (!answer.ok) throw new Error(`set_dev_root: ${answer.error}`);
    let serialisedBytes = 0;
    for (const target of targets) {
      const scopeKey = `project:${target.dir}`;
      const session = { sdkSessionId: "sdk-bench", cost: 1.5, messages: target.messages, updatedAt: Date.now() };
      const text = JSON.stringify(session);
      if (target.name === "long-chat") serialisedBytes = Buffer.byteLength(text);
      target.save = async () => {
        const saved = await ipc(agentHost.host, "save_agent_session", { scopeKey, session });
        if (!saved.ok) throw new Error(`save_agent_session: ${saved.error}`);
      };
      target.startUrl = agentHost.host.url;
      const url = new URL("/project", agentHost.host.origin);
      url.searchParams.set("path", target.dir);
      target.projectUrl = url.toString();
    }
    const [long, short] = targets;
    console.log(
      `chat sheet: ${long.messages.length} stored messages (${toolResults} tool results of ${toolResultBytes / 1024} KB, ${mb(serialisedBytes)} serialised), ` +
        `${turns} turns of ${deltaCount} deltas at ${rate}/s; baseline ${short.messages.length} messages; headless chromium`,
    );
    for (let round = 1; round <= rounds; round += 1) {
      const figures = {};
      const order = round % 2 === 1 ? [long, short] : [short, long];
      for (const target of order) {
        // Every round starts from the stored conversation, not the one the last round grew.
        await target.save();
        figures[target.name] = await measure(browser.context, target);
      }
      report(round, figures["long-chat"], figures["short-chat"], serialisedBytes);
    }
  } finally {
    await browser.close();
    await agentHost.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
