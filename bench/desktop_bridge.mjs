// A large answer through the desktop bridge: the page's get_app_state call with an application
// state of some 40 MB, from the call to the value in hand, against the same page fetching a file of
// the same size from the application's own scheme and parsing it (response.json()). The two take
// turns in each round, in the same page of the same run, under Xvfb.
//
//   node bench/desktop_bridge.mjs [--app build/quarn-dashboard] [--rounds 7] [--mb 40]
//                                 [--compare OTHER_BUILD_OF_QUARN_DASHBOARD]
//
// --compare runs the same rounds in a second application (another build, say one that carries the
// answer as a script literal) started after the first, on the same state.
import { cpSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { APP_ID, environment, launch, load, median, option, startXvfb, stopGroup } from "./desktop_harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..");
const app = path.resolve(option("app", path.join(root, "build", "quarn-dashboard")));
const compare = option("compare", null) && path.resolve(option("compare", null));
const rounds = Number(option("rounds", "7"));
const targetMb = Number(option("mb", "40"));

// A state of `targetMb` MB: 25 projects whose issue caches hold issues of about 1 kB.
function writeState(dataDir, devRoot) {
  mkdirSync(dataDir, { recursive: true });
  const projectCount = 25;
  const perProject = Math.ceil((targetMb * 1e6) / 1000 / projectCount);
  const projects = [];
  const issues = {};
  for (let p = 0; p < projectCount; p++) {
    const dir = path.join(devRoot, `project-${p}`);
    mkdirSync(path.join(dir, ".quarn"), { recursive: true });
    projects.push({ name: `project-${p}`, path: dir });
    const list = [];
    for (let n = 1; n <= perProject; n++) {
      list.push({
        id: `p${p}-${n}`,
        title: `Issue ${n} of project ${p}: measure the bridge with an answer of realistic shape`,
        description: `Line ${n}: ${"the answer carries text like this, with \"quotes\" and unicode é. ".repeat(12)}`,
        status: n % 5 === 0 ? "closed" : "open",
        priority: n % 5,
        issue_type: "task",
        created_at: "2026-01-01T00:00:00Z",
        updated_at: "2026-02-01T00:00:00Z",
        dependencies: [],
      });
    }
    issues[dir] = { fetched_at: "2026-02-03T00:00:00Z", issues: list, blocked_ids: [], order: null, archived_ids: [] };
  }
  const text = JSON.stringify({ dev_root: devRoot, projects, ignored: [], issues });
  writeFileSync(path.join(dataDir, "state.json"), text);
  return text.length;
}

const PAGE_SCRIPT = `
window.__quarnTestHooks = {};
(function () {
  var rounds = __ROUNDS__;
  var report = function (what) { window.webkit.messageHandlers.testReport.postMessage(JSON.stringify(what)); };
  var until = function (ready) {
    return new Promise(function (resolve) {
      var look = function () { var v = ready(); if (v) resolve(v); else setTimeout(look, 20); };
      look();
    });
  };
  var run = async function () {
    var p = await until(function () { return window.__quarnTestHooks.platform; });
    // The page's own start (its first state answer and what it builds from it) is over before the
    // rounds begin: the page has drawn, and its thread has been free for half a second.
    await until(function () { return document.querySelector("[data-page] a, [data-page] button"); });
    for (var quiet = 0; quiet < 5; ) {
      var asked = performance.now();
      await new Promise(function (resolve) { setTimeout(resolve, 100); });
      quiet = performance.now() - asked < 150 ? quiet + 1 : 0;
    }
    var ours = async function () {
      var t = performance.now();
      var state = await p.invoke("get_app_state", {});
      return { ms: performance.now() - t, projects: state.projects.length };
    };
    var fetched = async function () {
      var t = performance.now();
      var response = await fetch("/.test/state.json", { cache: "no-store" });
      var state = await response.json();
      return { ms: performance.now() - t, projects: state.projects.length };
    };
    await ours();
    await fetched();
    for (var r = 0; r < rounds; r++) {
      var first = r % 2 === 0 ? ours : fetched;
      var second = r % 2 === 0 ? fetched : ours;
      var a = await first();
      var b = await second();
      var o = r % 2 === 0 ? a : b;
      var f = r % 2 === 0 ? b : a;
      report({ step: "round", round: r, ours: o.ms, baseline: f.ms, projects: [o.projects, f.projects] });
    }
    report({ step: "done" });
  };
  run().catch(function (e) { report({ step: "error", error: String(e && e.stack || e) }); });
})();
`;

async function measure(binary, name, template, work, display) {
  const home = path.join(work, `home-${name}`);
  const dataDir = path.join(home, ".local", "share", APP_ID);
  mkdirSync(dataDir, { recursive: true });
  cpSync(template, dataDir, { recursive: true });
  const hooks = path.join(work, "hooks");
  const run = launch(binary, ["--model-hub", "http://127.0.0.1:9", "--test-hooks", hooks], environment(home, display));
  try {
    await run.report((r) => r.step === "done", 600000);
  } finally {
    await stopGroup(run.child);
    rmSync(home, { recursive: true, force: true });
  }
  return run.reports.filter((r) => r.step === "round");
}

async function main(display, work) {
  const template = path.join(work, "template");
  const size = writeState(template, path.join(work, "dev"));
  const hooks = path.join(work, "hooks");
  mkdirSync(hooks);
  // The baseline's file: the same state text, served by the application's scheme under the hooks.
  cpSync(path.join(template, "state.json"), path.join(hooks, "state.json"));
  writeFileSync(path.join(hooks, "page.js"), PAGE_SCRIPT.replace("__ROUNDS__", String(rounds)));
  console.log(`state.json ${(statSync(path.join(template, "state.json")).size / 1e6).toFixed(1)} MB (${size} characters)`);
  console.log(`ours: ${app}${compare ? `\ncompared: ${compare}` : ""}\nload before: ${load()}`);
  const contenders = [{ name: "ours", binary: app }];
  if (compare) contenders.push({ name: "compared", binary: compare });
  for (const c of contenders) {
    const rows = await measure(c.binary, c.name, template, work, display);
    for (const row of rows) {
      console.log(`  ${c.name} round ${row.round + 1}: get_app_state ${row.ours.toFixed(0).padStart(6)} ms, fetch ${row.baseline.toFixed(0).padStart(6)} ms, ratio ${(row.ours / row.baseline).toFixed(2)}  (load ${load()})`);
    }
    const ours = median(rows.map((r) => r.ours));
    const baseline = median(rows.map((r) => r.baseline));
    console.log(`${c.name}: get_app_state ${ours.toFixed(0)} ms, fetching the same size ${baseline.toFixed(0)} ms, ratio ${(ours / baseline).toFixed(2)} (median of ${rows.length})`);
  }
  console.log(`load after: ${load()}`);
}

const work = mkdtempSync(path.join(tmpdir(), "quarn-bench-desktop-bridge-"));
let xvfb;
try {
  const started = await startXvfb();
  xvfb = started.xvfb;
  await main(started.display, work);
} finally {
  if (xvfb) xvfb.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
}
