// The chat sheet over a long stored conversation, in Debian's headless chromium through
// quarn-dashboard-host with the sidecar double. The conversation holds 5,000 messages, 100 of them
// tool calls with a result of 100 KB each (bench/chat_fixtures.mjs); the double streams a reply
// of one word per delta at 50 deltas a second, turn after turn. Measured for each round, once with
// the reveal off (the system asks for reduced motion: every delta is shown whole at once) and once
// with it on (the reply's words appear one by one, at least 14 ms apart):
//   - opening the sheet: from the click on the chat button to the first frame that shows the
//     conversation's last message;
//   - delta to paint: from the double writing a delta (its `sentAt`) to the first frame whose
//     reply shows that delta's word;
//   - the floor of that delay in the same page: each delta, as it reaches the page, also appends
//     its number as a text node to an element of its own; the first frame that shows that node
//     gives the delay of delivery and painting alone. "Own" is a delta's delay minus its floor:
//     what the chat adds (with the reveal on, how far the reveal falls behind the stream);
//   - main-thread tasks over 50 ms while a reply streams (PerformanceObserver "longtask");
//   - the JS heap after each turn, after a forced collection, against the serialised conversation.
// The baseline is the same page and the same turns over a conversation of 10 messages, measured in
// the same run; the two alternate which goes first, round by round. Each frame's content is noted
// in its animation frame callback and timed after its paint.
//
//   node bench/chat_sheet.mjs [--rounds 2] [--turns 6] [--deltas 100] [--rate 50] [--messages 5000]
//                             [--motion both|reduce|full] [--profile] [--detail]
//
// Build the interface and the host first (ui: npx vite build; then ninja quarn-dashboard-host). The
// host is started through the end-to-end tests' own helpers (ui/e2e/agent-host.ts, host.ts).
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { LONG_CHAT, longConversation, shortConversation } from "./chat_fixtures.mjs";
import { loadTs, option, root } from "./chat_bench_setup.mjs";

const rounds = Number(option("rounds", "2"));
const turns = Number(option("turns", "6"));
const deltaCount = Number(option("deltas", "100"));
const rate = Number(option("rate", "50"));
const messageCount = Number(option("messages", "5000"));
const motionOption = option("motion", "both");
const MOTIONS = { reduce: "reduce", full: "no-preference" };
const motions = motionOption === "both" ? ["reduce", "full"] : [motionOption];
if (!motions.every((motion) => motion in MOTIONS)) throw new Error(`--motion: both, reduce or full, not ${motionOption}`);
const WORD = "word ";
// --profile: print where the page's script spent its time in the first turn (build without minification).
const profiling = process.argv.includes("--profile");
// --detail: print, for each turn, the deltas painted later than the p95 goal.
const detailed = process.argv.includes("--detail");
const REVEAL_GRACE_MS = Number(option("grace", "15000"));

const GOALS = { openMs: 200, p95Ms: 50, p99Ms: 100, longTaskMs: 50, heapSlackMb: 50 };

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

// Installed before the page's own scripts: keeps every delta as it arrives (and appends its number
// to the floor element), every long task, and a sampler that notes in each animation frame how
// many words the streaming reply and the floor show, timed once that frame has been painted.
const PAGE_PROBES = () => {
  window.__bench = { deltas: [], results: [], longTasks: [], frames: [], sampling: false, floorShown: 0 };
  const now = () => performance.timeOrigin + performance.now();
  let floor = null;
  const appendToFloor = (seq) => {
    if (!floor) {
      floor = document.createElement("div");
      floor.setAttribute("aria-hidden", "true");
      floor.style.cssText = "position:fixed;left:0;bottom:0;width:40px;height:12px;overflow:hidden;font-size:8px;z-index:2147483647;pointer-events:none";
      document.body.appendChild(floor);
    }
    floor.replaceChildren(document.createTextNode(`${seq} `));
    window.__bench.floorShown += 1;
  };
  const Native = window.EventSource;
  window.EventSource = class extends Native {
    constructor(...args) {
      super(...args);
      // Added before the page sets its own handler, so this runs first for every message.
      this.addEventListener("message", (event) => {
        const data = event.data;
        if (!data.includes("assistant_delta") && !data.includes('\\"result\\"')) return;
        try {
          const line = JSON.parse(JSON.parse(data).payload);
          if (line.type === "assistant_delta") {
            window.__bench.deltas.push({ seq: line.seq, sentAt: line.sentAt, at: now() });
            appendToFloor(line.seq);
          } else if (line.type === "result") window.__bench.results.push(now());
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
  let noted = null;
  channel.port1.onmessage = () => {
    if (noted) window.__bench.frames.push({ at: now(), ...noted });
    noted = null;
  };
  const loop = () => {
    const bench = window.__bench;
    if (bench.sampling && noted === null) {
      // The reply being streamed, followed by its node until the turn's end (it stops being
      // marked as streaming when the result arrives, while its last words may still be revealed).
      if (!bench.reply?.isConnected) bench.reply = document.querySelector('[data-role="assistant"][data-streaming="true"]');
      const words = bench.reply ? bench.reply.textContent.split(/\s+/).filter(Boolean).length : 0;
      noted = { words, floor: bench.floorShown };
      // After this frame's paint, the message below runs: its time is when the frame was shown.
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
    Object.assign(window.__bench, { deltas: [], results: [], frames: [], reply: null, floorShown: 0, sampling: true });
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
  const floors = [];
  let unpainted = 0;
  const observedUntil = probe.frames.at(-1)?.at ?? Date.now();
  probe.deltas.forEach((delta, index) => {
    const frame = probe.frames.find((f) => f.words >= delta.seq + 1 && f.at >= delta.at - 1);
    if (frame) latencies.push(frame.at - delta.sentAt);
    else {
      unpainted += 1;
      latencies.push(observedUntil - delta.sentAt);
    }
    const floorFrame = probe.frames.find((f) => f.floor >= index + 1 && f.at >= delta.at - 1);
    floors.push((floorFrame?.at ?? observedUntil) - delta.sentAt);
  });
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
  return {
    latencies,
    floors,
    own: latencies.map((latency, i) => latency - floors[i]),
    last: latencies.at(-1) ?? NaN,
    lastOwn: latencies.length ? latencies.at(-1) - floors.at(-1) : NaN,
    arrivals,
    unpainted,
    received: probe.deltas.length,
    longTasks,
    heap: await heapUsed(cdp),
  };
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

async function measure(context, target, motion) {
  const page = await context.newPage();
  page.setDefaultTimeout(180_000);
  await page.emulateMedia({ reducedMotion: MOTIONS[motion] });
  await page.addInitScript(PAGE_PROBES);
  const cdp = await context.newCDPSession(page);
  await page.goto(target.startUrl);
  await page.goto(target.projectUrl);
  await page.getByRole("heading", { name: target.name, level: 1 }).waitFor();
  await page.getByRole("button", { name: /Open the Claude chat/ }).waitFor();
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
  const all = (key) => results.flatMap((r) => r[key]);
  const heaps = results.map((r) => r.heap);
  const latencies = all("latencies");
  return {
    openMs,
    reopenMs,
    p50: quantile(latencies, 0.5),
    p95: quantile(latencies, 0.95),
    p99: quantile(latencies, 0.99),
    floorP50: quantile(all("floors"), 0.5),
    floorP95: quantile(all("floors"), 0.95),
    ownP50: quantile(all("own"), 0.5),
    ownP95: quantile(all("own"), 0.95),
    ownMax: Math.max(...all("own")),
    lastP50: quantile(results.map((r) => r.last), 0.5),
    lastOwnP50: quantile(results.map((r) => r.lastOwn), 0.5),
    arrivalP95: quantile(all("arrivals"), 0.95),
    unpainted: results.reduce((sum, r) => sum + r.unpainted, 0),
    received: results.reduce((sum, r) => sum + r.received, 0),
    longTasks: all("longTasks"),
    heapFirst: heaps[0],
    heapLast: heaps.at(-1),
    heapMax: Math.max(...heaps),
    heapSlope: slope(heaps),
  };
}

const ms = (value) => `${value.toFixed(1)} ms`;
const mb = (bytes) => `${(bytes / 1024 / 1024).toFixed(1)} MB`;
const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : "n/a");

function report(round, motion, ours, base, serialisedBytes) {
  const load = execFileSync("uptime", { encoding: "utf8" }).trim().replace(/.*load average: /, "load ");
  const heapGoal = 2 * serialisedBytes + GOALS.heapSlackMb * 1024 * 1024;
  const longest = (tasks) => (tasks.length ? Math.max(...tasks) : 0);
  const over = (tasks) => tasks.filter((d) => d > GOALS.longTaskMs).length;
  const revealing = motion === "full";
  console.log(`round ${round}, reveal ${revealing ? "on" : "off (reduced motion)"}  (${load})`);
  console.log(
    `  sheet open:        ours ${ms(ours.openMs)} (again ${ms(ours.reopenMs)}), goal < ${GOALS.openMs} ms, ratio to goal ${ratio(ours.openMs, GOALS.openMs)}; ` +
      `baseline ${ms(base.openMs)}, ratio to baseline ${ratio(ours.openMs, base.openMs)}`,
  );
  const goal = revealing ? "" : `, goal p95 < ${GOALS.p95Ms} ms p99 < ${GOALS.p99Ms} ms, ratio to goal ${ratio(ours.p95, GOALS.p95Ms)} / ${ratio(ours.p99, GOALS.p99Ms)}`;
  console.log(
    `  delta to paint:    ours p50 ${ms(ours.p50)} p95 ${ms(ours.p95)} p99 ${ms(ours.p99)} (${ours.received} deltas, ${ours.unpainted} not shown within ${REVEAL_GRACE_MS / 1000} s of the result)${goal}; ` +
      `baseline (10 messages) p95 ${ms(base.p95)} p99 ${ms(base.p99)}, ratio ${ratio(ours.p95, base.p95)} / ${ratio(ours.p99, base.p99)}`,
  );
  console.log(
    `  floor (a text node appended in the same page): ours p50 ${ms(ours.floorP50)} p95 ${ms(ours.floorP95)}, baseline p95 ${ms(base.floorP95)}; ` +
      `delivery to the page p95: ours ${ms(ours.arrivalP95)}, baseline ${ms(base.arrivalP95)}`,
  );
  console.log(
    `  ${revealing ? "reveal lag" : "own delay "} (delta to paint minus its floor): ours p50 ${ms(ours.ownP50)} p95 ${ms(ours.ownP95)} max ${ms(ours.ownMax)}, ` +
      `at the turn's last delta ${ms(ours.lastOwnP50)} (median of the turns); baseline p50 ${ms(base.ownP50)} p95 ${ms(base.ownP95)}, last ${ms(base.lastOwnP50)}; ` +
      `ratio p95 ${ratio(ours.ownP95, base.ownP95)}, last ${ratio(ours.lastOwnP50, base.lastOwnP50)}`,
  );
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
      // Stored as the chat stores it: named by a revision, which the page's next save builds on.
      target.save = async () => {
        const saved = await ipc(agentHost.host, "save_agent_session", { scopeKey, session, revision: `bench-${Date.now()}` });
        if (!saved.ok) throw new Error(`save_agent_session: ${saved.error}`);
      };
      target.startUrl = agentHost.host.url;
      const url = new URL("/project", agentHost.host.origin);
      url.searchParams.set("path", target.dir);
      target.projectUrl = url.toString();
    }
    const [long, short] = targets;
    console.log(
      `chat sheet: ${long.messages.length} stored messages (${LONG_CHAT.toolResults} tool results of ${LONG_CHAT.toolResultBytes / 1024} KB, ${mb(serialisedBytes)} serialised), ` +
        `${turns} turns of ${deltaCount} one-word deltas at ${rate}/s; baseline ${short.messages.length} messages; headless chromium`,
    );
    for (let round = 1; round <= rounds; round += 1) {
      for (const motion of motions) {
        const figures = {};
        const order = round % 2 === 1 ? [long, short] : [short, long];
        for (const target of order) {
          // Every round starts from the stored conversation, not the one the last round grew.
          await target.save();
          figures[target.name] = await measure(browser.context, target, motion);
        }
        report(round, motion, figures["long-chat"], figures["short-chat"], serialisedBytes);
      }
    }
  } finally {
    await browser.close();
    await agentHost.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
