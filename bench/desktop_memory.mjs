// Memory of the desktop application with a small board open, against a bare WebKitGTK window
// (desktop_start_baseline) that shows one static page: the proportional set size (PSS, from
// /proc/PID/smaps_rollup) of the program and of every process it started (the web process, the
// network process, their sandbox helpers), under Xvfb. The two take turns, three rounds by default.
// PSS splits each shared page among all the processes of the machine that map it, so it moves
// with what else runs (another WebKit program running beside it takes a share of every library
// page both map). Two more figures of the same processes are printed beside it: their private
// memory (Private_Clean + Private_Dirty), which also moves, since a library page that no other
// process maps at that moment counts there; and the pages they have written (Private_Dirty: their
// heaps, the script engine's, their copies of library data), which do not depend on what else runs.
//
//   node bench/desktop_memory.mjs [--app build/quarn-dashboard] [--baseline build/desktop_start_baseline]
//                                 [--rounds 3] [--issues 40] [--settle-ms 3000]
//                                 [--compare OTHER_BUILD_OF_QUARN_DASHBOARD]
//
// The application starts on a development root with one project of --issues issues (the tracker
// tool is the test double, tests/fixtures/qn), and the page, driven through the test hooks, opens
// the project's board from the home page by its link, as a user does. Memory is read once the
// board shows its cards, the first update check has been answered and the page's thread has then
// been free for --settle-ms; the baseline is read the same time after its page has painted.
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { APP_ID, environment, launch, load, median, option, startXvfb, stopGroup, treeMemory } from "./desktop_harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..");
const app = path.resolve(option("app", path.join(root, "build", "quarn-dashboard")));
const baseline = path.resolve(option("baseline", path.join(root, "build", "desktop_start_baseline")));
const compare = option("compare", null) && path.resolve(option("compare", null));
const rounds = Number(option("rounds", "3"));
const issueCount = Number(option("issues", "40"));
const settleMs = Number(option("settle-ms", "3000"));
const qnDouble = path.join(root, "tests", "fixtures", "qn");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Both measures of one tree, read one after the other.
function memoryOf(pid) {
  const pss = treeMemory(pid);
  return { ...pss, private: treeMemory(pid, ["Private_Clean", "Private_Dirty"]), written: treeMemory(pid, ["Private_Dirty"]) };
}

function prepare(work) {
  const bin = path.join(work, "bin");
  mkdirSync(bin, { recursive: true });
  copyFileSync(qnDouble, path.join(bin, "qn"));
  chmodSync(path.join(bin, "qn"), 0o755);
  const devRoot = path.join(work, "dev");
  const project = path.join(devRoot, "small-board");
  mkdirSync(path.join(project, ".quarn"), { recursive: true });
  const statuses = ["open", "open", "in_progress", "closed"];
  const issues = [];
  for (let n = 1; n <= issueCount; n++) {
    issues.push({
      id: `sb-${n}`,
      title: `Card ${n}: a task of the small board`,
      status: statuses[n % statuses.length],
      priority: n % 5,
      issue_type: n % 10 === 1 ? "epic" : "task",
      labels: [],
      description: `What card ${n} is about, in a sentence or two of plain text.`,
      created_at: "2026-01-01T00:00:00Z",
      updated_at: "2026-01-02T00:00:00Z",
      dependencies: [],
    });
  }
  writeFileSync(path.join(project, ".quarn", "double-issues.json"), JSON.stringify({ prefix: "sb", next: issueCount + 1, issues }));
  const hooks = path.join(work, "hooks");
  mkdirSync(hooks);
  writeFileSync(path.join(hooks, "page.js"), PAGE_SCRIPT.replace("__SETTLE__", String(settleMs)));
  return { bin, devRoot, project, hooks };
}

// Opens the board from the home page, waits for its cards and a quiet spell, and reports.
const PAGE_SCRIPT = `
window.__quarnTestHooks = {};
(function () {
  var report = function (what) { window.webkit.messageHandlers.testReport.postMessage(JSON.stringify(what)); };
  var until = function (ready) {
    return new Promise(function (resolve) {
      var look = function () { var v = ready(); if (v) resolve(v); else setTimeout(look, 20); };
      look();
    });
  };
  var quiet = async function (ms) {
    var since = performance.now();
    while (performance.now() - since < ms) {
      var asked = performance.now();
      await new Promise(function (resolve) { setTimeout(resolve, 100); });
      if (performance.now() - asked > 150) since = performance.now();
    }
  };
  // The first update check (5 s after start) is let through before memory is read, so that what
  // it loads and keeps is counted: the reading is of the window as it stays, not of its first
  // seconds.
  var updateChecked = false;
  var watchUpdateCheck = async function () {
    var hooks = await until(function () { return window.__quarnTestHooks.platform; });
    var check = hooks.checkUpdate;
    hooks.checkUpdate = function () {
      return check.apply(this, arguments).finally(function () { updateChecked = true; });
    };
  };
  var run = async function () {
    var watching = watchUpdateCheck();
    var link = await until(function () { return document.querySelector('a[href*="/project"]'); });
    link.click();
    var cards = await until(function () {
      var found = document.querySelectorAll("[data-page='project'] [data-card-id]");
      return found.length ? found : null;
    });
    await watching;
    await until(function () { return updateChecked; });
    await quiet(__SETTLE__);
    report({ step: "board", cards: cards.length });
  };
  run().catch(function (e) { report({ step: "error", error: String(e && e.stack || e) }); });
})();
`;

async function measureOurs(binary, name, setup, work, display, n) {
  const home = path.join(work, `home-${name}-${n}`);
  const dataDir = path.join(home, ".local", "share", APP_ID);
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(path.join(dataDir, "state.json"), JSON.stringify({ dev_root: setup.devRoot, projects: [{ name: "small-board", path: setup.project }], ignored: [], issues: {} }));
  const env = environment(home, display, { PATH: `${setup.bin}:${process.env.PATH}` });
  const run = launch(binary, ["--model-hub", "http://127.0.0.1:9", "--test-hooks", setup.hooks], env);
  try {
    const board = await run.report((r) => r.step === "board", 180000);
    return { ...memoryOf(run.child.pid), cards: board.cards };
  } finally {
    await stopGroup(run.child);
    rmSync(home, { recursive: true, force: true });
  }
}

async function measureBaseline(work, display, n) {
  const home = path.join(work, `home-baseline-${n}`);
  mkdirSync(home, { recursive: true });
  const run = launch(baseline, ["--startup-trace"], environment(home, display));
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("the baseline did not paint")), 60000);
      const look = setInterval(() => {
        if (run.marks.some((m) => m.includes(" page page:content-painted") || m.includes('"page:content-painted"'))) {
          clearInterval(look);
          clearTimeout(timer);
          resolve();
        }
      }, 20);
    });
    await sleep(settleMs);
    return memoryOf(run.child.pid);
  } finally {
    await stopGroup(run.child);
    rmSync(home, { recursive: true, force: true });
  }
}

const mb = (v) => (v === undefined ? "-" : v.toFixed(1).padStart(7));

async function main(display, work) {
  const setup = prepare(work);
  console.log(`small board: one project of ${issueCount} issues; memory read ${settleMs} ms after the page settles`);
  console.log(`ours: ${app}\nbaseline: ${baseline}${compare ? `\ncompared: ${compare}` : ""}\nload before: ${load()}`);
  const contenders = [
    { name: "ours", start: (n) => measureOurs(app, "ours", setup, work, display, n), runs: [] },
    { name: "baseline", start: (n) => measureBaseline(work, display, n), runs: [] },
  ];
  if (compare) contenders.push({ name: "compared", start: (n) => measureOurs(compare, "compared", setup, work, display, n), runs: [] });
  for (let r = 0; r < rounds; r++) {
    for (let k = 0; k < contenders.length; k++) {
      const c = contenders[(k + r) % contenders.length];
      c.runs.push(await c.start(r));
    }
    const figures = contenders.map((c) => `${c.name} ${mb(c.runs[r].total)} MB (private ${mb(c.runs[r].private.total).trim()}, written ${mb(c.runs[r].written.total).trim()})`).join(", ");
    console.log(`round ${r + 1}: ${figures}, ratio ${(contenders[0].runs[r].total / contenders[1].runs[r].total).toFixed(2)}  (load ${load()})`);
  }
  const names = [...new Set(contenders.flatMap((c) => c.runs.flatMap((run) => Object.keys(run.byName))))].sort();
  console.log(`\nPSS by process (MB, median of rounds)  ${contenders.map((c) => c.name.padStart(9)).join("")}`);
  for (const name of names) {
    console.log(`  ${name.padEnd(36)}${contenders.map((c) => mb(median(c.runs.map((run) => run.byName[name] ?? 0))).padStart(9)).join("")}`);
  }
  const totals = contenders.map((c) => median(c.runs.map((run) => run.total)));
  console.log(`  ${"total".padEnd(36)}${totals.map((t) => mb(t).padStart(9)).join("")}`);
  console.log(`\nprivate memory by process (MB, median of rounds)${contenders.map((c) => c.name.padStart(9)).join("")}`);
  for (const name of names) {
    console.log(`  ${name.padEnd(47)}${contenders.map((c) => mb(median(c.runs.map((run) => run.private.byName[name] ?? 0))).padStart(9)).join("")}`);
  }
  const privateTotals = contenders.map((c) => median(c.runs.map((run) => run.private.total)));
  console.log(`  ${"total".padEnd(47)}${privateTotals.map((t) => mb(t).padStart(9)).join("")}`);
  console.log(`\nwritten pages by process (MB, median of rounds)${contenders.map((c) => c.name.padStart(9)).join("")}`);
  for (const name of names) {
    console.log(`  ${name.padEnd(47)}${contenders.map((c) => mb(median(c.runs.map((run) => run.written.byName[name] ?? 0))).padStart(9)).join("")}`);
  }
  const writtenTotals = contenders.map((c) => median(c.runs.map((run) => run.written.total)));
  console.log(`  ${"total".padEnd(47)}${writtenTotals.map((t) => mb(t).padStart(9)).join("")}`);
  console.log(`\ncards on the board: ${contenders[0].runs.map((run) => run.cards).join(", ")}`);
  console.log(`total PSS, median of ${rounds}: ${contenders.map((c, i) => `${c.name} ${totals[i].toFixed(0)} MB`).join(", ")}`);
  console.log(`ratio ours / baseline: ${(totals[0] / totals[1]).toFixed(2)}${compare ? `, compared / baseline: ${(totals[2] / totals[1]).toFixed(2)}` : ""}`);
  console.log(`private memory, median of ${rounds}: ${contenders.map((c, i) => `${c.name} ${privateTotals[i].toFixed(0)} MB`).join(", ")}; ratio ours / baseline ${(privateTotals[0] / privateTotals[1]).toFixed(2)}${compare ? `, compared / baseline ${(privateTotals[2] / privateTotals[1]).toFixed(2)}` : ""}`);
  console.log(`written pages, median of ${rounds}: ${contenders.map((c, i) => `${c.name} ${writtenTotals[i].toFixed(0)} MB`).join(", ")}; ratio ours / baseline ${(writtenTotals[0] / writtenTotals[1]).toFixed(2)}${compare ? `, compared / baseline ${(writtenTotals[2] / writtenTotals[1]).toFixed(2)}` : ""}`);
  console.log(`load after: ${load()}`);
}

const work = mkdtempSync(path.join(tmpdir(), "quarn-bench-desktop-memory-"));
let xvfb;
try {
  const started = await startXvfb();
  xvfb = started.xvfb;
  await main(started.display, work);
} finally {
  if (xvfb) xvfb.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
}
