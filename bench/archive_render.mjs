// Archive page drawing in a real browser: a project whose 1,000 closed issues are all archived,
// against a project with one closed issue, archived; both served by one quarn-dashboard-host with
// the tracker double as `qn`, opened in Debian's headless chromium. Each run opens the archive
// page in a fresh page (a new document: the interface starts, loads the stored state and draws the page
// from it while the tracker refresh runs) and measures from the navigation's start to the first
// frame painted after the cards on screen are there: the count reads the total, and the drawn
// rows reach the scrolling body's lower edge (or all of them are drawn). A second figure opens
// the home page first and sends the router to the archive from there, which leaves out the
// interface's own start. The two projects alternate run by run, each pair in the other order
// from the last.
//
//   node bench/archive_render.mjs [--host build/quarn-dashboard-host] [--cards 1000] [--runs 5]
//                                 [--dist ui/dist] [--profile] [--trace] [--cpu-slowdown N]
//
// Build the host first (ui: npx vite build; then ninja quarn-dashboard-host). --dist serves the
// interface's files from that folder instead of the host's compiled-in copy, to try an interface
// change without relinking the host (the back end still answers every call). --profile prints the
// page's script time by function (readable names need a build without minification), --trace the
// browser's own work by thread and kind (style, layout, paint), each over one more in-app open
// of each archive after the timed runs.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import os, { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..");
const require = createRequire(path.join(root, "ui", "package.json"));
const { chromium } = require("playwright-core");

function option(name, fallback) {
  const index = process.argv.indexOf(`--${name}`);
  return index >= 0 ? process.argv[index + 1] : fallback;
}
const hostBinary = path.resolve(option("host", process.env.QUARN_HOST_BIN ?? path.join(root, "build", "quarn-dashboard-host")));
const cardCount = Number(option("cards", "1000"));
const runs = Math.max(3, Number(option("runs", "5")));
const distDir = option("dist", null);
const profiling = process.argv.includes("--profile");
const tracing = process.argv.includes("--trace");
const cpuSlowdown = Number(option("cpu-slowdown", "1"));

const DAY_MS = 24 * 60 * 60 * 1000;

// Closed issues spread over the last two and a half years, newest first, so that the page shows
// week, month, quarter and year groups; every tenth one closed twice on the same day.
function makeIssues(prefix, count) {
  const types = ["task", "bug", "feature", "chore"];
  const now = Date.now();
  const issues = [];
  for (let n = 1; n <= count; n++) {
    const closed = new Date(now - Math.floor((n * 900 * DAY_MS) / count) - (n % 10 === 0 ? 0 : n * 60_000));
    issues.push({
      id: `${prefix}-${n}`,
      title: `Issue ${n}: tidy up the ${types[n % 4]} pipeline for module ${n % 37} and its follow-ups`,
      status: "closed",
      priority: n % 5,
      issue_type: types[n % 4],
      created_at: new Date(closed.getTime() - 7 * DAY_MS).toISOString(),
      updated_at: closed.toISOString(),
      closed_at: closed.toISOString(),
      close_reason: "done",
    });
  }
  return issues;
}

async function startHost(env) {
  const child = spawn(hostBinary, ["--port", "0", "--model-hub", "http://127.0.0.1:9"], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  child.stderr.resume();
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`host exited (${code})`)));
    lines.once("line", resolve);
  });
  lines.on("line", () => {});
  const parsed = new URL(url);
  return { url, origin: parsed.origin, token: parsed.searchParams.get("token"), child };
}

async function ipc(host, cmd, args) {
  const response = await fetch(`${host.origin}/ipc`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Token": host.token },
    body: JSON.stringify({ cmd, args }),
  });
  const answer = await response.json();
  if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
  return answer.value;
}

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mean = values.reduce((sum, value) => sum + value, 0) / values.length;
  return { mean, median: sorted[Math.floor((sorted.length - 1) / 2)], min: sorted[0], max: sorted[sorted.length - 1] };
}

const fmt = (ms) => `${ms.toFixed(0)} ms`;
const load = () => `load ${os.loadavg().map((value) => value.toFixed(2)).join(" ")}`;

const TRACE_CATEGORIES = [
  "toplevel",
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "blink",
  "cc",
  "viz",
].join(",");

async function startTrace(cdp) {
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  await cdp.send("Tracing.start", { categories: TRACE_CATEGORIES, transferMode: "ReportEvents" });
  return async () => {
    const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
    await cdp.send("Tracing.end");
    await complete;
    return events;
  };
}

// Self time per thread kind and event name from the trace's complete and begin/end events.
function printTrace(events) {
  const threadNames = new Map();
  for (const event of events) {
    if (event.ph === "M" && event.name === "thread_name") threadNames.set(`${event.pid}:${event.tid}`, event.args.name);
  }
  const kindOf = (key) => (threadNames.get(key) ?? "unnamed").replace(/[\s\d/]+$/, "");
  const spans = new Map();
  const open = new Map();
  for (const event of events) {
    const key = `${event.pid}:${event.tid}`;
    let span = null;
    if (event.ph === "X" && typeof event.dur === "number") span = { name: event.name, ts: event.ts, dur: event.dur };
    else if (event.ph === "B") {
      const stack = open.get(key) ?? [];
      stack.push(event);
      open.set(key, stack);
    } else if (event.ph === "E") {
      const begin = open.get(key)?.pop();
      if (begin) span = { name: begin.name, ts: begin.ts, dur: event.ts - begin.ts };
    }
    if (span) {
      if (!spans.has(key)) spans.set(key, []);
      spans.get(key).push(span);
    }
  }
  const self = new Map();
  for (const [key, list] of spans) {
    list.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
    const stack = [];
    for (const span of list) {
      while (stack.length > 0 && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= span.ts) stack.pop();
      const parent = stack[stack.length - 1];
      if (parent) parent.self -= span.dur;
      span.self = span.dur;
      stack.push(span);
    }
    for (const span of list) {
      const name = `${kindOf(key)}: ${span.name}`;
      self.set(name, (self.get(name) ?? 0) + Math.max(0, span.self));
    }
  }
  console.log("    longest self times:");
  for (const [name, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 20)) {
    console.log(`    ${(us / 1000).toFixed(1).padStart(8)} ms  ${name}`);
  }
}

function printScriptProfile(taken) {
  const byId = new Map(taken.nodes.map((node) => [node.id, node]));
  const nameOf = (node) =>
    `${node.callFrame.functionName || "(anonymous)"} ${node.callFrame.url.split("/").pop()}:${node.callFrame.lineNumber}`;
  const self = new Map();
  taken.samples.forEach((id, index) => {
    const key = nameOf(byId.get(id));
    self.set(key, (self.get(key) ?? 0) + (taken.timeDeltas[index] ?? 0) / 1000);
  });
  console.log("    script self times:");
  for (const [key, ms] of [...self].filter(([key]) => !key.startsWith("(")).sort((a, b) => b[1] - a[1]).slice(0, 20)) {
    console.log(`    ${ms.toFixed(1).padStart(8)} ms  ${key}`);
  }
}

const CONTENT_TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
};

// Serves the interface's files from a folder; every other request goes to the host.
async function serveDist(context, origin, dir) {
  await context.route(`${origin}/**`, async (route) => {
    const request = route.request();
    const { pathname, searchParams } = new URL(request.url());
    if (searchParams.has("token")) return route.fallback(); // the host sets its session cookie
    const file = request.resourceType() === "document" ? path.join(dir, "index.html") : path.join(dir, pathname);
    if (request.method() !== "GET" || !path.extname(file) || !existsSync(file)) return route.fallback();
    const contentType = CONTENT_TYPES[path.extname(file)] ?? "application/octet-stream";
    await route.fulfill({ body: readFileSync(file), contentType });
  });
}

// In the page: the cards on screen are there when the count reads the total and the drawn rows
// reach the scrolling body's lower edge, or every card is drawn.
function cardsOnScreen({ countText, total }) {
  const count = document.querySelector("[data-archive-count]");
  if (count?.textContent !== countText) return false;
  const rows = document.querySelectorAll("[data-archived-id]");
  if (rows.length === 0) return false;
  // (An older page without the marker: its scrolling body.)
  const body = rows[0].closest("[data-archive-scroll]") ?? rows[0].closest(".overflow-y-auto");
  const first = rows[0].getBoundingClientRect();
  if (first.height === 0 || first.top > body.getBoundingClientRect().bottom) return false;
  if (rows.length >= total) return true;
  // Rows are drawn in order: the last one drawn is the lowest.
  return rows[rows.length - 1].getBoundingClientRect().bottom >= body.getBoundingClientRect().bottom;
}

async function main() {
  const loadAtStart = load();
  const work = mkdtempSync(path.join(tmpdir(), "quarn-bench-archive-"));
  const home = path.join(work, "home");
  const dataDir = path.join(home, ".local", "share", "com.kolvane.quarn");
  const devRoot = path.join(work, "dev");
  mkdirSync(dataDir, { recursive: true });
  const projects = {
    ours: { name: "long-archive", prefix: "la", archived: cardCount },
    baseline: { name: "one-card-archive", prefix: "oa", archived: 1, size: 1 },
  };
  for (const project of Object.values(projects)) {
    project.dir = path.join(devRoot, project.name);
    project.issues = makeIssues(project.prefix, project.size ?? cardCount);
    mkdirSync(path.join(project.dir, ".quarn"), { recursive: true });
    writeFileSync(
      path.join(project.dir, ".quarn", "double-issues.json"),
      JSON.stringify({ prefix: project.prefix, next: project.issues.length + 1, issues: project.issues }),
    );
  }
  writeFileSync(
    path.join(dataDir, "state.json"),
    JSON.stringify({ dev_root: devRoot, projects: Object.values(projects).map(({ name, dir }) => ({ name, path: dir })) }),
  );
  const env = { ...process.env, HOME: home, PATH: `${path.join(root, "tests", "fixtures")}:${process.env.PATH}` };
  delete env.XDG_DATA_HOME;

  const host = await startHost(env);
  const context = await chromium.launchPersistentContext(path.join(work, "chromium"), {
    executablePath: process.env.QUARN_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1000, height: 720 },
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
  try {
    if (distDir !== null) await serveDist(context, host.origin, path.resolve(distDir));
    // The stored caches: one refresh from the tracker each, then the archived ids.
    for (const project of Object.values(projects)) {
      await ipc(host, "list_issues", { projectPath: project.dir });
      const ids = project.issues.slice(0, project.archived).map((issue) => issue.id);
      await ipc(host, "set_archived_ids", { projectPath: project.dir, ids });
      project.countText = project.archived === 1 ? "1 archived card" : `${project.archived.toLocaleString("en")} archived cards`;
      project.url = `${host.origin}/archive?path=${encodeURIComponent(project.dir)}`;
      project.times = [];
      project.inAppTimes = [];
    }
    const start = await context.newPage();
    await start.goto(host.url); // sets the session cookie for every later page

    // Opens the archive page in a fresh page and returns the time from the navigation's start to
    // the cards on screen painted. In-app: the page first shows the home page, and the timing
    // starts when the router is sent to the archive (the interface has started by then).
    async function open(project, { inApp = false, profile = false, trace = false } = {}) {
      const page = await context.newPage();
      const cdp = cpuSlowdown !== 1 || profile || trace ? await context.newCDPSession(page) : null;
      if (cpuSlowdown !== 1) await cdp.send("Emulation.setCPUThrottlingRate", { rate: cpuSlowdown });
      if (inApp) {
        await page.goto(`${host.origin}/`, { waitUntil: "commit" });
        await page.getByRole("main").getByText(project.name, { exact: true }).waitFor({ timeout: 60_000 });
      }
      if (profile) {
        await cdp.send("Profiler.enable");
        await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
        await cdp.send("Profiler.start");
      }
      const endTrace = trace ? await startTrace(cdp) : null;
      try {
        const begun = inApp
          ? await page.evaluate((url) => {
              const now = performance.now();
              history.pushState(history.state, "", url);
              dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
              return now;
            }, project.url)
          : (await page.goto(project.url, { waitUntil: "commit" }), 0);
        await page.waitForFunction(cardsOnScreen, { countText: project.countText, total: project.archived }, {
          polling: "raf",
          timeout: 60_000,
        });
        // The frame that shows them has been painted once the next one has begun.
        const painted = await page.evaluate(
          () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0))),
        );
        if (profile) printScriptProfile((await cdp.send("Profiler.stop")).profile);
        if (trace) printTrace(await endTrace());
        return painted - begun;
      } finally {
        await page.close();
      }
    }

    // One open of each first: the interface's files and fonts come from the browser's cache after.
    await open(projects.ours);
    await open(projects.baseline);
    for (let run = 0; run < runs; run++) {
      const order = run % 2 === 0 ? [projects.ours, projects.baseline] : [projects.baseline, projects.ours];
      for (const project of order) project.times.push(await open(project));
      for (const project of order) project.inAppTimes.push(await open(project, { inApp: true }));
      const last = (project) => `${fmt(project.times.at(-1))} (in-app ${fmt(project.inAppTimes.at(-1))})`;
      console.log(`  pair ${run + 1}: ${cardCount} cards ${last(projects.ours)}, 1 card ${last(projects.baseline)}; ${load()}`);
    }
    for (const [label, project] of [[`${cardCount}-card archive`, projects.ours], ["one-card archive", projects.baseline]]) {
      if (profiling) {
        console.log(`  ${label}, script profile of one in-app open:`);
        await open(project, { inApp: true, profile: true });
      }
      if (tracing) {
        console.log(`  ${label}, trace of one in-app open:`);
        await open(project, { inApp: true, trace: true });
      }
    }

    console.log(
      `archive page, navigation to the cards on screen painted, headless chromium 1000x720` +
        `${cpuSlowdown !== 1 ? `, CPU slowed down ${cpuSlowdown}x` : ""}; at start ${loadAtStart}, at end ${load()}`,
    );
    const line = (label, s) =>
      `    ${label}: median ${fmt(s.median)}, mean ${fmt(s.mean)}, min ${fmt(s.min)}, max ${fmt(s.max)}`;
    for (const [title, key] of [
      ["a fresh page opened on the archive", "times"],
      ["in-app, from the home page of a fresh page", "inAppTimes"],
    ]) {
      const ours = stats(projects.ours[key]);
      const baseline = stats(projects.baseline[key]);
      console.log(`  ${title}:`);
      console.log(line(`ours, ${cardCount} archived cards`, ours));
      console.log(line("baseline, 1 archived card", baseline));
      console.log(
        `    ratio of medians, ours / baseline: ${(ours.median / baseline.median).toFixed(2)} (goal: at most 2); ` +
          `difference ${fmt(ours.median - baseline.median)}`,
      );
    }
  } finally {
    await context.close();
    host.child.kill("SIGTERM");
    await new Promise((resolve) => host.child.once("exit", resolve));
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
