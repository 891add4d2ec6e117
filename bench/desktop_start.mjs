// Start-up time of the desktop application under Xvfb, from exec to the first page painted, against
// a bare WebKitGTK window that loads one static page from the same scheme (desktop_start_baseline),
// measured in the same run: the two take turns, three rounds by default.
//
//   node bench/desktop_start.mjs [--app build/quarn-dashboard] [--baseline build/desktop_start_baseline]
//                                [--rounds 3] [--projects 25] [--issues 80] [--sessions 12] [--messages 40]
//                                [--compare OTHER_BUILD_OF_QUARN_DASHBOARD]
//
// Each start gets a fresh HOME holding a copy of one prepared application-data directory of a
// realistic size: a development root with the given number of projects (each with a .quarn
// directory), their issue caches in state.json, embeddings.json with a 384-dimension vector per
// issue, and sessions.db with the given live agent sessions (moved there from state.json by one
// start of the application while preparing). Both programs run with --startup-trace, which prints
// marks on standard error against CLOCK_MONOTONIC (the clock of process.hrtime here): the host's
// own steps, every served request and command, and the page's (document start, first render,
// first page with something to act on painted, resource timings, the interface's own marks of its
// start steps). --compare adds a third
// contender, another build of the application (say, of an earlier commit, built with the same
// trace), started on the same prepared state in the same rounds.
import { spawn } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { APP_ID, environment, load, median, option, startXvfb, stopGroup } from "./desktop_harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..");

const app = path.resolve(option("app", path.join(root, "build", "quarn-dashboard")));
const baseline = path.resolve(option("baseline", path.join(root, "build", "desktop_start_baseline")));
const compare = option("compare", null) && path.resolve(option("compare", null));
const rounds = Number(option("rounds", "3"));
const projectCount = Number(option("projects", "25"));
const issuesPerProject = Number(option("issues", "80"));
const sessionCount = Number(option("sessions", "12"));
const messagesPerSession = Number(option("messages", "40"));
const WAIT_MS = 60000;

// --- the prepared state -------------------------------------------------------------------------

function makeIssues(project, count) {
  const types = ["task", "bug", "feature", "chore", "epic"];
  const issues = [];
  for (let n = 1; n <= count; n++) {
    const type = n % 16 === 1 ? "epic" : types[n % 4];
    const issue = {
      id: `${project}-${n}`,
      title: `Tidy up the ${type} pipeline of module ${n % 37} in ${project}`,
      description: `The ${type} of module ${n % 37} needs work: measure it, cut what is slow, keep what is required. `.repeat(4),
      status: n % 5 === 0 ? "closed" : n % 7 === 0 ? "in_progress" : "open",
      priority: n % 5,
      issue_type: type,
      created_at: "2026-01-01T00:00:00Z",
      updated_at: "2026-02-01T00:00:00Z",
      dependencies: n > 2 && n % 9 === 0 ? [{ depends_on_id: `${project}-${n - 1}`, type: "blocks" }] : [],
    };
    if (type !== "epic" && n > 16) issue.parent = `${project}-${16 * Math.floor((n - 1) / 16) + 1}`;
    if (issue.status === "closed") issue.closed_at = "2026-02-02T00:00:00Z";
    issues.push(issue);
  }
  return issues;
}

function makeSession(n) {
  const messages = [];
  for (let m = 0; m < messagesPerSession; m++) {
    messages.push({
      id: `m${n}-${m}`,
      role: m % 2 === 0 ? "user" : "assistant",
      content: `Message ${m} of session ${n}: ${"look at the board, move the ready cards and report what is left. ".repeat(6)}`,
      at: 1760000000000 + m * 1000,
    });
  }
  return { sdkSessionId: `sdk-${n}`, cost: 0.01 * n, updatedAt: 1760000000000 + n, messages };
}

function writeState(work) {
  const devRoot = path.join(work, "dev");
  const dataDir = path.join(work, "template");
  mkdirSync(dataDir, { recursive: true });
  const projects = [];
  const issues = {};
  const entries = {};
  let seed = 1;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) * 2 - 1;
  for (let p = 0; p < projectCount; p++) {
    const name = `project-${String(p).padStart(2, "0")}`;
    const dir = path.join(devRoot, name);
    mkdirSync(path.join(dir, ".quarn"), { recursive: true });
    projects.push({ name, path: dir });
    const list = makeIssues(`p${p}`, issuesPerProject);
    issues[dir] = { fetched_at: "2026-02-03T00:00:00Z", issues: list, blocked_ids: [], order: null, archived_ids: [] };
    for (const issue of list) {
      entries[issue.id] = { hash: 1000 + p * issuesPerProject + Number(issue.id.split("-")[1]), vec: Array.from({ length: 384 }, () => Number(random().toFixed(6))) };
    }
  }
  const sessions = {};
  for (let s = 0; s < sessionCount; s++) sessions[`project:${projects[s % projects.length].path}`] = makeSession(s);
  writeFileSync(
    path.join(dataDir, "state.json"),
    JSON.stringify({ dev_root: devRoot, projects, ignored: [], issues, agent_sessions: sessions }, null, 2),
  );
  writeFileSync(path.join(dataDir, "embeddings.json"), JSON.stringify({ entries }));
  return dataDir;
}

// --- processes ------------------------------------------------------------------------------------

// Starts `binary` with a fresh HOME and collects its marks until `until(marks)` holds.
async function traceStart(binary, args, home, display, until) {
  const started = process.hrtime.bigint();
  const child = spawn(binary, [...args, "--startup-trace"], {
    env: environment(home, display),
    stdio: ["ignore", "ignore", "pipe"],
    detached: true,
  });
  const marks = [];
  const done = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${path.basename(binary)}: no first paint within ${WAIT_MS} ms`)), WAIT_MS);
    createInterface({ input: child.stderr }).on("line", (line) => {
      const m = /^startup-trace (\d+) (\S+)(?: (.*))?$/.exec(line);
      if (!m) return;
      const at = Number(BigInt(m[1]) * 1000n - started) / 1e6; // ms since the spawn
      const mark = { at, name: m[2], detail: m[3] ?? "" };
      if (mark.name === "page") {
        const page = JSON.parse(mark.detail);
        Object.assign(mark, { name: page.mark, pageAt: page.at, detail: page.detail });
      }
      marks.push(mark);
      if (until(marks)) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.once("exit", (code, signal) => reject(new Error(`${path.basename(binary)} ended (${code ?? signal}) before its first paint`)));
  });
  try {
    await done;
  } finally {
    await stopGroup(child);
  }
  // The page's marks say when they happened on the page's clock; that clock is placed by the mark
  // that reached the host soonest after it was taken.
  const page = marks.filter((m) => m.pageAt !== undefined);
  const offset = Math.min(...page.map((m) => m.at - m.pageAt));
  for (const m of page) Object.assign(m, { received: m.at, at: m.pageAt + offset });
  return { marks, offset };
}

const hasTimeline = (marks) => marks.some((m) => m.name === "page:timeline");

async function runOurs(binary, template, work, display, n) {
  const home = path.join(work, `home-ours-${n}-${path.basename(path.dirname(binary))}`);
  const dataDir = path.join(home, ".local", "share", APP_ID);
  mkdirSync(dataDir, { recursive: true });
  cpSync(template, dataDir, { recursive: true });
  try {
    return await traceStart(binary, ["--model-hub", "http://127.0.0.1:9"], home, display, hasTimeline);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

async function runBaseline(work, display, n) {
  const home = path.join(work, `home-baseline-${n}`);
  mkdirSync(home, { recursive: true });
  try {
    return await traceStart(baseline, [], home, display, hasTimeline);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

// Moves the prepared sessions into sessions.db with one start of the application.
async function prepareTemplate(template, work, display) {
  const home = path.join(work, "home-prepare");
  const dataDir = path.join(home, ".local", "share", APP_ID);
  mkdirSync(dataDir, { recursive: true });
  cpSync(template, dataDir, { recursive: true });
  await traceStart(app, ["--model-hub", "http://127.0.0.1:9"], home, display, (marks) => marks.some((m) => m.name === "set-up-done"));
  // Everything the start left but the web view's profile and the log (sessions.db keeps its
  // journal beside it).
  for (const file of readdirSync(dataDir)) {
    if (file !== "webview" && file !== "logs") cpSync(path.join(dataDir, file), path.join(template, file), { recursive: true });
  }
  rmSync(home, { recursive: true, force: true });
}

// --- figures --------------------------------------------------------------------------------------

const first = (marks, name, detail) =>
  marks.find((m) => m.name === name && (detail === undefined || String(m.detail).startsWith(detail)));
const at = (marks, name, detail) => first(marks, name, detail)?.at;
const ms = (v) => (v === undefined ? "-" : v.toFixed(0).padStart(6));

// Milestones of one start, in ms since the spawn.
function milestones({ marks, offset }) {
  const paint = first(marks, "page:timeline")?.detail.find((e) => e.name === "first-contentful-paint");
  const servedOf = (prefix) => marks.find((m) => m.name === "served" && m.detail.startsWith(prefix));
  return {
    spawn: 0,
    main: at(marks, "main"),
    "configuration built": at(marks, "config-built"),
    "gtk initialised": at(marks, "gtk-initialised"),
    "web context created": at(marks, "web-context-created"),
    "web view created": at(marks, "web-view-created"),
    "window shown": at(marks, "window-shown"),
    "set-up start": at(marks, "set-up-start"),
    "set-up done": at(marks, "set-up-done"),
    "load requested": at(marks, "load-requested"),
    "page requested": at(marks, "request", "/"),
    "page committed": at(marks, "load-committed"),
    "document start": at(marks, "page:document-start"),
    "main script served": servedOf("/assets/index-") && servedOf("/assets/index-").at,
    "DOMContentLoaded": at(marks, "page:dom-content-loaded"),
    "first call received": at(marks, "call-received"),
    "sessions answered": at(marks, "call-answered", "load_all_agent_sessions "),
    "app state answered": at(marks, "call-answered", "get_app_state "),
    "first render painted": at(marks, "page:first-render-painted"),
    "first contentful paint": paint && paint.start + offset,
    "page content painted": at(marks, "page:content-painted"),
  };
}

// Phases of a start: a label and the milestones that bound it.
const PHASES = [
  ["exec to main", "spawn", "main"],
  ["main to window shown", "main", "window shown"],
  ["window shown to page requested", "window shown", "page requested"],
  ["set-up (beside the above, on its own thread)", "set-up start", "set-up done"],
  ["page requested to DOMContentLoaded", "page requested", "DOMContentLoaded"],
  ["DOMContentLoaded to app state answered", "DOMContentLoaded", "app state answered"],
  ["app state answered to page content painted", "app state answered", "page content painted"],
  ["DOMContentLoaded to page content painted", "DOMContentLoaded", "page content painted"],
  ["exec to page content painted", "spawn", "page content painted"],
];

// The page's resource timings on the spawn's clock: the page's clock is placed by the mark that
// reached the host soonest after it was taken.
function resourceRows({ marks, offset }) {
  const timeline = first(marks, "page:timeline");
  if (!timeline) return [];
  return timeline.detail.map((e) => ({
    what: `${e.type} ${e.name.replace(/^quarn:\/\/app/, "")}`,
    start: e.start + offset,
    end: e.end + offset,
  }));
}

function serveRows(marks) {
  return marks
    .filter((m) => m.name === "served")
    .map((m) => {
      const [p, took] = m.detail.split(" ");
      return { path: p, at: m.at, took };
    });
}

function callRows(marks) {
  const rows = [];
  for (const received of marks.filter((m) => m.name === "call-received")) {
    const answered = marks.find((m) => m.name === "call-answered" && m.at >= received.at && m.detail.startsWith(received.detail + " "));
    rows.push({ cmd: received.detail, received: received.at, answered: answered?.at, size: answered?.detail.split(" ")[1] });
  }
  return rows;
}

// --- main -----------------------------------------------------------------------------------------

async function main(display, work) {
  const template = writeState(work);
  await prepareTemplate(template, work, display);
  const sizes = readdirSync(template)
    .filter((f) => statSync(path.join(template, f)).isFile())
    .map((f) => `${f} ${(statSync(path.join(template, f)).size / 1e6).toFixed(2)} MB`)
    .join(", ");
  console.log(`state: ${projectCount} projects x ${issuesPerProject} issues, ${sessionCount} sessions x ${messagesPerSession} messages (${sizes})`);
  console.log(`ours: ${app}\nbaseline: ${baseline}${compare ? `\ncompared: ${compare}` : ""}`);
  console.log(`load before: ${load()}`);
  const contenders = [
    { name: "ours", start: (r) => runOurs(app, template, work, display, r), runs: [] },
    { name: "baseline", start: (r) => runBaseline(work, display, r), runs: [] },
  ];
  if (compare) contenders.push({ name: "compared", start: (r) => runOurs(compare, template, work, display, r), runs: [] });
  const painted = (run) => at(run.marks, "page:content-painted");
  for (let r = 0; r < rounds; r++) {
    // A different order each round, so that no contender always follows the same one.
    for (let k = 0; k < contenders.length; k++) {
      const c = contenders[(k + r) % contenders.length];
      c.runs.push(await c.start(r));
    }
    const figures = contenders.map((c) => `${c.name} ${ms(painted(c.runs[r]))} ms`).join(", ");
    console.log(`round ${r + 1}: ${figures}, ratio ${(painted(contenders[0].runs[r]) / painted(contenders[1].runs[r])).toFixed(2)}  (load ${load()})`);
  }

  const table = contenders.map((c) => c.runs.map(milestones));
  console.log(`\nmilestone (ms since exec, median of rounds)  ${contenders.map((c) => c.name.padStart(9)).join("")}`);
  for (const key of Object.keys(table[0][0])) {
    console.log(`  ${key.padEnd(42)}${table.map((runs) => ms(median(runs.map((m) => m[key]))).padStart(9)).join("")}`);
  }

  // The same start cut into its phases: each row is the time from one milestone to the next that
  // both programs have (the baseline has no set-up and no calls), median of the rounds.
  console.log(`\nphase (ms, median of rounds)                ${contenders.map((c) => c.name.padStart(9)).join("")}`);
  for (const [label, from, to] of PHASES) {
    const cells = table.map((runs) => ms(median(runs.map((m) => (m[to] === undefined || m[from] === undefined ? undefined : m[to] - m[from])))));
    console.log(`  ${label.padEnd(42)}${cells.map((c) => c.padStart(9)).join("")}`);
  }

  for (const c of contenders.filter((c) => c.name !== "baseline")) {
    const order = c.runs.map((m, i) => [painted(m), i]).sort((a, b) => a[0] - b[0]);
    const typical = c.runs[order[Math.floor((order.length - 1) / 2)][1]];
    console.log(`\n${c.name}, median round: served requests (ms since exec, time to serve):`);
    for (const row of serveRows(typical.marks)) console.log(`  ${ms(row.at)}  ${row.took.padStart(8)}  ${row.path}`);
    console.log("commands (received, answered, answer size):");
    for (const row of callRows(typical.marks)) console.log(`  ${ms(row.received)} ${ms(row.answered)}  ${(row.size ?? "").padStart(9)}  ${row.cmd}`);
    console.log("page timings (fetch start, response end; a mark at its time):");
    for (const row of resourceRows(typical)) console.log(`  ${ms(row.start)} ${ms(row.end)}  ${row.what}`);
  }

  const medians = contenders.map((c) => median(c.runs.map(painted)));
  console.log(`\nfirst page painted, median of ${rounds}: ${contenders.map((c, i) => `${c.name} ${medians[i].toFixed(0)} ms`).join(", ")}`);
  console.log(`ratio ours / baseline: ${(medians[0] / medians[1]).toFixed(2)}${compare ? `, compared / baseline: ${(medians[2] / medians[1]).toFixed(2)}` : ""}`);
  console.log(`load after: ${load()}`);
}

const work = mkdtempSync(path.join(tmpdir(), "quarn-bench-desktop-start-"));
let xvfb;
try {
  const started = await startXvfb();
  xvfb = started.xvfb;
  await main(started.display, work);
} finally {
  if (xvfb) xvfb.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
}
