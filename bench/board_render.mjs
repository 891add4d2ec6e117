// Board rendering in a real browser: a project of 2,000 open issues, all in Ready (the tracker
// double as `qn`), served by quarn-dashboard-host and opened in Debian's headless chromium.
//
// 1. Cold first draw: each run starts a browser with a fresh profile (no cached files, no compiled
//    code) and navigates straight to the project page, the issues stored in the state file as a
//    user who has opened the project before has them; timed from the navigation's start to the
//    end of the first frame that shows the cards. The baseline, in the same kind of fresh profile
//    and alternating with ours run by run, is a bare page of the same origin that asks the host
//    for the same application state and draws every card as plain elements in one scrolling
//    column: the browser's and the back end's share of the time.
// 2. The same navigation once the page's code is loaded (the first with the cache refreshed from
//    the tracker double, then drawn from the cache while the refresh runs).
// 3. The frame times (requestAnimationFrame deltas) while the first card is dragged with the real
//    pointer from the top of Ready to its bottom: down to the column's lower edge, auto-scrolling
//    there, a fast fling through the middle, and auto-scrolling again until the column's end. The
//    baseline is the same pointer and wheel path without pressing the button (the frame times the
//    page has anyway); the two alternate run by run. The project page is served cross-origin
//    isolated for these passes, so that its clock reads frames to 5 µs instead of 0.1 ms with jitter.
//
//   node bench/board_render.mjs [--host build/quarn-dashboard-host] [--issues 2000] [--runs 3] [--cold-runs 5]
//                               [--cold-only] [--busy N] [--dist ui/dist] [--profile] [--trace] [--detail] [--cpu-slowdown N]
//
// --busy N adds N busy processes of our own for the whole run, a bounded load.
//
// Build the host first (ui: npx vite build; then ninja quarn-dashboard-host). --dist serves the
// interface's files from that folder instead of the host's compiled-in copy, to try an interface
// change without relinking the host (the back end still answers every call).
import { fork, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import os, { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

// A busy process of the bounded load (--busy N).
if (process.argv[2] === "--spin") for (;;);

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..");
const require = createRequire(path.join(root, "ui", "package.json"));
const { chromium } = require("playwright-core");

function option(name, fallback) {
  const index = process.argv.indexOf(`--${name}`);
  return index >= 0 ? process.argv[index + 1] : fallback;
}
const hostBinary = path.resolve(option("host", process.env.QUARN_HOST_BIN ?? path.join(root, "build", "quarn-dashboard-host")));
const issueCount = Number(option("issues", "2000"));
const runs = Number(option("runs", "3"));
const coldRuns = Number(option("cold-runs", "5"));
const coldOnly = process.argv.includes("--cold-only");
// --busy N: N busy processes of our own for the whole run, a bounded load.
const busy = Number(option("busy", "0"));
// --profile: print the page's script time during each pass by function (names are readable in a
// build without minification). --trace: print the browser's own work during each pass by thread
// and kind (style, layout, paint, raster, compositing) from its trace. --detail: frame times by
// part of the path (down to the edge, auto-scroll, fling, auto-scroll to the end), run by run.
// --cpu-slowdown N: the page runs on a CPU N times slower (the browser's throttling), which shows
// the costs a quiet, fast machine hides.
const profiling = process.argv.includes("--profile");
const tracing = process.argv.includes("--trace");
const detailed = process.argv.includes("--detail");
const cpuSlowdown = Number(option("cpu-slowdown", "1"));
const distDir = option("dist", null);
// Frames spent auto-scrolling at the column's lower edge, before and after the wheel run.
const holdFrames = Number(option("hold-frames", "150"));

// Open issues of every type and priority: all of them land in Ready.
function makeIssues(count) {
  const types = ["task", "bug", "feature", "chore"];
  const issues = [];
  for (let n = 1; n <= count; n++) {
    issues.push({
      id: `qd-${n}`,
      title: `Issue ${n}: tidy up the ${types[n % 4]} pipeline for module ${n % 37}`,
      status: "open",
      priority: n % 5,
      issue_type: types[n % 4],
      created_at: "2024-01-01T00:00:00Z",
    });
  }
  return issues;
}

async function startHost(home, env) {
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
  return { url, origin: new URL(url).origin, token: new URL(url).searchParams.get("token"), child };
}

async function stopHost(host) {
  if (host.child.exitCode !== null || host.child.signalCode !== null) return;
  const exited = new Promise((resolve) => host.child.once("exit", resolve));
  host.child.kill("SIGTERM");
  await exited;
}

// One call to the host, as the page makes it; resolves with the milliseconds it took.
async function timedCall(host, cmd, args) {
  const start = performance.now();
  const response = await fetch(`${host.origin}/ipc`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Token": host.token },
    body: JSON.stringify({ cmd, args }),
  });
  const answer = await response.json();
  if (!answer.ok) throw new Error(`${cmd} failed: ${answer.error}`);
  return performance.now() - start;
}

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = values.reduce((sum, value) => sum + value, 0) / values.length;
  return { n: values.length, mean, p50: pick(0.5), p95: pick(0.95), max: sorted[sorted.length - 1] };
}

const fmt = (ms) => `${ms.toFixed(1)} ms`;
const load = () => `load ${os.loadavg().map((value) => value.toFixed(2)).join(" ")}`;

// The browser's trace for --profile: what each thread was busy with.
const TRACE_CATEGORIES = [
  "toplevel",
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "blink",
  "cc",
  "viz",
  "gpu",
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

// Busy time per thread kind (worker pools summed) and self time per thread kind and event name,
// from the trace's complete and begin/end events; nested events count only once.
function summariseTrace(events) {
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
  const busy = new Map();
  const self = new Map();
  for (const [key, list] of spans) {
    const kind = kindOf(key);
    list.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
    const stack = [];
    for (const span of list) {
      while (stack.length > 0 && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= span.ts) stack.pop();
      const parent = stack[stack.length - 1];
      if (parent) parent.self -= span.dur;
      else busy.set(kind, (busy.get(kind) ?? 0) + span.dur);
      span.self = span.dur;
      stack.push(span);
    }
    for (const span of list) {
      const name = `${kind}: ${span.name}`;
      self.set(name, (self.get(name) ?? 0) + Math.max(0, span.self));
    }
  }
  return { busy, self };
}

function printTrace(events, frames) {
  const { busy, self } = summariseTrace(events);
  const perFrame = (us) => `${(us / 1000).toFixed(1).padStart(8)} ms  ${(us / 1000 / frames).toFixed(2).padStart(6)} ms/frame`;
  console.log(`    busy threads over ${frames} frames:`);
  for (const [kind, us] of [...busy].sort((a, b) => b[1] - a[1]).slice(0, 8)) console.log(`    ${perFrame(us)}  ${kind}`);
  console.log("    longest self times:");
  for (const [name, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`    ${perFrame(us)}  ${name}`);
}

function printScriptProfile(taken) {
  const byId = new Map(taken.nodes.map((node) => [node.id, node]));
  const parentOf = new Map();
  for (const node of taken.nodes) for (const child of node.children ?? []) parentOf.set(child, node.id);
  const nameOf = (node) =>
    `${node.callFrame.functionName || "(anonymous)"} ${node.callFrame.url.split("/").pop()}:${node.callFrame.lineNumber}`;
  const self = new Map();
  const paths = new Map();
  taken.samples.forEach((id, index) => {
    const ms = (taken.timeDeltas[index] ?? 0) / 1000;
    const key = nameOf(byId.get(id));
    self.set(key, (self.get(key) ?? 0) + ms);
    // The callers above it, to tell what asked for a costly read.
    const callers = [];
    for (let up = parentOf.get(id); up !== undefined && callers.length < 5; up = parentOf.get(up)) {
      callers.push(byId.get(up).callFrame.functionName || "(anonymous)");
    }
    const path = `${key} < ${callers.join(" < ")}`;
    paths.set(path, (paths.get(path) ?? 0) + ms);
  });
  const busiest = [...self].filter(([key]) => !key.startsWith("(")).sort((a, b) => b[1] - a[1]);
  console.log("    script self times, with the callers of the busiest:");
  for (const [key, ms] of busiest.slice(0, 15)) console.log(`    ${ms.toFixed(1).padStart(8)} ms  ${key}`);
  const topKeys = new Set(busiest.slice(0, 4).map(([key]) => key));
  const topPaths = [...paths].filter(([path]) => topKeys.has(path.split(" < ")[0])).sort((a, b) => b[1] - a[1]);
  for (const [path, ms] of topPaths.slice(0, 10)) console.log(`    ${ms.toFixed(1).padStart(8)} ms  ${path}`);
}

// The parts of the pointer path, in order.
const PHASES = ["down to the edge", "auto-scroll", "fling", "auto-scroll to the end"];

const CONTENT_TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".woff2": "font/woff2" };

// Serves the interface's files from a folder; every other request goes to the host.
async function serveDist(context, origin, dir) {
  await context.route(`${origin}/**`, async (route) => {
    const request = route.request();
    const { pathname, searchParams } = new URL(request.url());
    if (searchParams.has("token")) return route.fallback(); // the host sets its session cookie
    const file = request.resourceType() === "document" ? path.join(dir, "index.html") : path.join(dir, pathname);
    if (request.method() !== "GET" || !path.extname(file) || !existsSync(file)) return route.fallback();
    await route.fulfill({ body: readFileSync(file), contentType: CONTENT_TYPES[path.extname(file)] ?? "application/octet-stream" });
  });
}

const BROWSER_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"];

function launchBrowser(profileDir) {
  return chromium.launchPersistentContext(profileDir, {
    executablePath: process.env.QUARN_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1440, height: 900 },
    args: BROWSER_ARGS,
  });
}

// The bare page of the cold baseline: one call for the application state, then every card of the
// project as plain elements (short id and title) in one scrolling column.
const BARE_BOARD_PAGE = `<!doctype html><html><head><meta charset="UTF-8"><title>bare board</title></head>
<body style="margin:0;font:14px sans-serif">
<div data-column="ready" style="width:18rem;height:800px;overflow-y:auto"></div>
<script>
(async () => {
  const project = new URLSearchParams(location.search).get("path");
  const response = await fetch("/ipc", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ cmd: "get_app_state", args: {} }),
  });
  const { value } = await response.json();
  const column = document.querySelector('[data-column="ready"]');
  const cards = document.createDocumentFragment();
  for (const issue of value.issues[project].issues) {
    const card = document.createElement("div");
    card.dataset.cardId = issue.id;
    card.style.cssText = "border:1px solid #ccc;border-radius:8px;margin:8px;padding:8px";
    card.textContent = issue.id.slice(issue.id.lastIndexOf("-") + 1) + " " + issue.title;
    cards.append(card);
  }
  column.append(cards);
  document.body.dataset.cards = String(column.children.length);
})();
</script></body></html>`;

// Set in every page before its own scripts run: the time, from the navigation's start, at which
// the first frame showing the project's cards has been drawn. The animation frame that first finds
// them precedes the paint of that frame; a task queued from it runs once the frame is out.
function markCardsPainted(count) {
  const shown = () =>
    document.querySelector('[data-column-count="ready"]')?.textContent === String(count) ||
    document.body?.dataset.cards === String(count);
  const check = () => {
    if (shown() && document.querySelector('[data-column="ready"] [data-card-id]')) {
      setTimeout(() => {
        window.__cardsPainted = performance.now();
      }, 0);
    } else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
}

// One navigation in a fresh browser profile; returns the milliseconds from its start to the cards
// painted.
async function coldOpen(work, host, url, count, tag) {
  const profileDir = mkdtempSync(path.join(work, `cold-${tag}-`));
  const context = await launchBrowser(profileDir);
  try {
    // The host's session cookie, as its token address would have set it: the navigation goes
    // straight to the page.
    const { port } = new URL(host.origin);
    await context.addCookies([
      { name: `quarn_token_${port}`, value: host.token, url: host.origin, httpOnly: true, sameSite: "Strict" },
    ]);
    if (tag === "bare") {
      await context.route(`${host.origin}/bench-bare-board*`, (route) =>
        route.fulfill({ body: BARE_BOARD_PAGE, contentType: "text/html" }),
      );
    } else if (distDir !== null) await serveDist(context, host.origin, path.resolve(distDir));
    const page = context.pages()[0] ?? (await context.newPage());
    await page.addInitScript(markCardsPainted, count);
    await page.goto(url, { waitUntil: "commit" });
    await page.waitForFunction(() => window.__cardsPainted !== undefined, null, { polling: 50, timeout: 60_000 });
    return await page.evaluate(() => window.__cardsPainted);
  } finally {
    await context.close();
    rmSync(profileDir, { recursive: true, force: true });
  }
}

async function coldFirstDraws(work, host, projectDir, count) {
  const query = `?path=${encodeURIComponent(projectDir)}`;
  const ours = [];
  const bare = [];
  // One untimed pair first: the host's and the file system's first answers are not the page's.
  await coldOpen(work, host, `${host.origin}/project${query}`, count, "ours");
  await coldOpen(work, host, `${host.origin}/bench-bare-board${query}`, count, "bare");
  for (let run = 0; run < coldRuns; run++) {
    const at = load();
    ours.push(await coldOpen(work, host, `${host.origin}/project${query}`, count, "ours"));
    bare.push(await coldOpen(work, host, `${host.origin}/bench-bare-board${query}`, count, "bare"));
    console.log(`  cold run ${run + 1} (${at}): ours ${fmt(ours[run])}, bare page ${fmt(bare[run])}`);
  }
  return { ours: stats(ours), bare: stats(bare) };
}

// A development root with one project whose tracker double holds the issues, and a HOME whose
// state file lists the project (with the issues as its stored cache when `cached`).
function makeSetup(work, name, issues, cached) {
  const home = path.join(work, name, "home");
  const projectDir = path.join(work, name, "dev", "big-project");
  const dataDir = path.join(home, ".local", "share", "com.kolvane.quarn");
  mkdirSync(path.join(projectDir, ".quarn"), { recursive: true });
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(path.join(projectDir, ".quarn", "double-issues.json"), JSON.stringify({ prefix: "qd", issues }));
  const state = { dev_root: path.dirname(projectDir), projects: [{ name: "big-project", path: projectDir }] };
  if (cached) {
    state.issues = {
      [projectDir]: { fetched_at: "2024-05-01T10:00:00Z", issues, blocked_ids: [], order: null, archived_ids: [] },
    };
  }
  writeFileSync(path.join(dataDir, "state.json"), JSON.stringify(state));
  const env = { ...process.env, HOME: home, PATH: `${path.join(root, "tests", "fixtures")}:${process.env.PATH}` };
  delete env.XDG_DATA_HOME;
  return { home, projectDir, env };
}

async function main() {
  const loadAtStart = load();
  const work = mkdtempSync(path.join(tmpdir(), "quarn-bench-board-"));
  const issues = makeIssues(issueCount);

  let cold;
  {
    const setup = makeSetup(work, "cold", issues, true);
    const host = await startHost(setup.home, setup.env);
    try {
      cold = await coldFirstDraws(work, host, setup.projectDir, issueCount);
    } finally {
      await stopHost(host);
    }
  }
  const coldLine = () =>
    console.log(
      `  cold first draw, fresh profile, navigation to painted cards (median of ${coldRuns}): ours ${fmt(cold.ours.p50)}, ` +
        `bare page ${fmt(cold.bare.p50)}, ratio ${(cold.ours.p50 / cold.bare.p50).toFixed(2)}; ` +
        `worst ours ${fmt(cold.ours.max)}, bare page ${fmt(cold.bare.max)}`,
    );
  const coldGoal = `cold first draw < 1000 ms: ${cold.ours.p50 < 1000 ? "met" : "not met"} (median), ${cold.ours.max < 1000 ? "met" : "not met"} (worst)`;
  if (coldOnly) {
    console.log(`board of ${issueCount} issues (${issueCount} in Ready), headless chromium; at start ${loadAtStart}, at end ${load()}`);
    coldLine();
    console.log(`  goal: ${coldGoal}`);
    rmSync(work, { recursive: true, force: true });
    return;
  }

  const { home, projectDir, env } = makeSetup(work, "warm", issues, false);
  const host = await startHost(home, env);
  const context = await launchBrowser(path.join(work, "chromium"));
  try {
    if (distDir !== null) await serveDist(context, host.origin, path.resolve(distDir));
    const page = await context.newPage();
    if (cpuSlowdown !== 1) {
      const throttle = await context.newCDPSession(page);
      await throttle.send("Emulation.setCPUThrottlingRate", { rate: cpuSlowdown });
    }
    await page.goto(host.url);
    const projectUrl = `${host.origin}/project?path=${encodeURIComponent(projectDir)}`;
    const expectedReady = issues.length;

    await context.route(`${host.origin}/bench-bare-board*`, (route) =>
      route.fulfill({ body: BARE_BOARD_PAGE, contentType: "text/html" }),
    );
    await page.addInitScript(markCardsPainted, expectedReady);
    const query = `?path=${encodeURIComponent(projectDir)}`;
    // Navigation to painted cards, the page's code already loaded by an earlier page.
    const open = async (url) => {
      await page.goto(url, { waitUntil: "commit" });
      await page.waitForFunction(() => window.__cardsPainted !== undefined, null, { polling: 50, timeout: 60_000 });
      return page.evaluate(() => window.__cardsPainted);
    };
    const drawn = () => open(`${host.origin}/project${query}`);

    // The first open refreshes the cache from the tracker double (two runs of a Python program
    // over 2,000 issues) before it can draw; its baseline is that call alone, made right after.
    const first = await drawn();
    const refreshAlone = await timedCall(host, "list_issues", { projectPath: projectDir });
    // Later opens draw from the stored cache while the refresh runs.
    const later = [];
    const laterBare = [];
    for (let run = 0; run < runs; run++) {
      later.push(await drawn());
      laterBare.push(await open(`${host.origin}/bench-bare-board${query}`));
    }

    // The drag's frames are read on a clock fine enough for the goal. A page's clock is coarsened to
    // 0.1 ms with jitter, so that a frame on time reads 16.6 to 16.8 ms and the p95 of a smooth drag
    // (or of the page left alone) comes out 16.8 as often as 16.7; a cross-origin isolated page gets
    // 5 µs. So from here on the project page comes with the two headers that isolate it (everything
    // it loads is of its own origin).
    await context.route(
      (url) => url.origin === host.origin && url.pathname === "/project",
      async (route) => {
        if (route.request().resourceType() !== "document") return route.fallback();
        const isolating = { "cross-origin-opener-policy": "same-origin", "cross-origin-embedder-policy": "require-corp" };
        if (distDir !== null) {
          await route.fulfill({ body: readFileSync(path.join(path.resolve(distDir), "index.html")), contentType: "text/html", headers: isolating });
          return;
        }
        const response = await route.fetch();
        await route.fulfill({ response, headers: { ...response.headers(), ...isolating } });
      },
    );

    const nextFrame = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    const readyScroll = () =>
      page.evaluate(() => {
        const body = document.querySelector('[data-column="ready"]');
        return { top: body.scrollTop, max: body.scrollHeight - body.clientHeight };
      });

    // One pass of the pointer path; pressed, it drags the first Ready card to the column's end.
    async function pass(pressed) {
      await drawn();
      const from = await page.locator('[data-column="ready"] [data-card-id]').first().boundingBox();
      const body = await page.locator('[data-column="ready"]').boundingBox();
      await page.evaluate(() => {
        window.__frames = [];
        window.__phaseStarts = [];
        let last = performance.now();
        const loop = (now) => {
          window.__frames.push(now - last);
          last = now;
          if (window.__recording) requestAnimationFrame(loop);
        };
        window.__recording = true;
        requestAnimationFrame(loop);
      });
      const x = from.x + from.width / 2;
      const y0 = from.y + from.height / 2;
      // Inside the auto-scroll band at the column's lower edge.
      const edge = body.y + body.height - 6;
      await page.mouse.move(x, y0);
      const cdp = profiling || tracing ? await page.context().newCDPSession(page) : null;
      let endTrace = null;
      if (profiling) {
        await cdp.send("Profiler.enable");
        await cdp.send("Profiler.start");
      }
      if (tracing) endTrace = await startTrace(cdp);
      // Marks where each part of the path starts, as an index into the recorded frames.
      const phase = () => page.evaluate(() => window.__phaseStarts.push(window.__frames.length));
      if (pressed) await page.mouse.down();
      for (let step = 1; step <= 30; step++) {
        await page.mouse.move(x, y0 + (edge - y0) * (step / 30));
        await nextFrame();
      }
      const hold = async (frames) => {
        for (let frame = 0; frame < frames; frame++) {
          await page.mouse.move(x + (frame % 2), edge);
          await nextFrame();
        }
      };
      await phase();
      await hold(holdFrames);
      await phase();
      // A fast fling carries the column through its middle (the floating card under the pointer
      // would take a wheel event itself); the pointer stays at the edge.
      for (;;) {
        const { top, max } = await readyScroll();
        if (top >= max - 2000) break;
        await page.evaluate(() => {
          document.querySelector('[data-column="ready"]').scrollTop += 1500;
        });
        await hold(1);
      }
      await phase();
      for (let frame = 0; frame < 10 * holdFrames; frame++) {
        await hold(1);
        const { top, max } = await readyScroll();
        if (top >= max - 1) break;
      }
      const reached = await readyScroll();
      if (pressed) {
        await page.keyboard.press("Escape"); // cancel: nothing is written, the board stays the same
        await page.mouse.up();
      }
      const { frames, phaseStarts } = await page.evaluate(() => {
        window.__recording = false;
        return { frames: window.__frames.slice(1), phaseStarts: window.__phaseStarts.map((start) => start - 1) };
      });
      if (cdp) {
        console.log(`  ${pressed ? "drag" : "baseline"} pass:`);
        if (tracing) printTrace(await endTrace(), frames.length);
        if (profiling) printScriptProfile((await cdp.send("Profiler.stop")).profile);
        await cdp.detach();
      }
      const bounds = [0, ...phaseStarts, frames.length];
      const phases = PHASES.map((name, index) => ({ name, frames: frames.slice(bounds[index], bounds[index + 1]) }));
      return { frames, phases, reachedEnd: reached.top >= reached.max - 1, reached };
    }

    const dragFrames = [];
    const idleFrames = [];
    let reachedEnd = true;
    const reachedAt = [];
    const short = (values) => {
      if (values.length === 0) return "no frames";
      const frame = stats(values);
      return `${String(frame.n).padStart(4)} frames, mean ${fmt(frame.mean)}, p95 ${fmt(frame.p95)}, max ${fmt(frame.max)}`;
    };
    for (let run = 0; run < runs; run++) {
      const idle = await pass(false);
      idleFrames.push(...idle.frames);
      const dragged = await pass(true);
      dragFrames.push(...dragged.frames);
      if (detailed) {
        console.log(`  run ${run + 1} (${load()}):`);
        for (const [label, result] of [["drag", dragged], ["baseline", idle]]) {
          for (const { name, frames } of result.phases) console.log(`    ${label.padEnd(8)} ${name.padEnd(22)} ${short(frames)}`);
        }
      }
      reachedEnd &&= dragged.reachedEnd;
      reachedAt.push(`${Math.round(dragged.reached.top)} of ${Math.round(dragged.reached.max)} px`);
    }

    // Each pass drew the project page afresh; the last one is still shown.
    const isolated = await page.evaluate(() => window.crossOriginIsolated);
    const line = (label, values) => {
      const frame = stats(values);
      const slow = values.filter((delta) => delta > 1000 / 60 + 4).length;
      console.log(
        `  ${label} (${frame.n} frames): mean ${fmt(frame.mean)}, p50 ${fmt(frame.p50)}, p95 ${fmt(frame.p95)}, ` +
          `max ${fmt(frame.max)}; ${slow} frames over 20.7 ms; ${(1000 / frame.mean).toFixed(1)} fps`,
      );
      return frame;
    };
    console.log(
      `board of ${issueCount} issues (${expectedReady} in Ready), headless chromium` +
        `${cpuSlowdown !== 1 ? `, CPU slowed down ${cpuSlowdown}x` : ""}; at start ${loadAtStart}, at end ${load()}`,
    );
    coldLine();
    console.log(`  first open with the code loaded, cache refreshed from qn: ours ${fmt(first)}, the list_issues call alone ${fmt(refreshAlone)}, ratio ${(first / refreshAlone).toFixed(2)}`);
    const warm = stats(later);
    const warmBare = stats(laterBare);
    console.log(
      `  later opens with the code loaded, drawn from cache (median of ${runs}): ours ${fmt(warm.p50)}, bare page ${fmt(warmBare.p50)}, ` +
        `ratio ${(warm.p50 / warmBare.p50).toFixed(2)} (ours ${later.map(fmt).join(", ")})`,
    );
    const dragged = line("dragging top to bottom", dragFrames);
    const baseline = line("baseline, same path unpressed", idleFrames);
    console.log(`  ratio of mean frame times, drag / baseline: ${(dragged.mean / baseline.mean).toFixed(2)}`);
    console.log(`  the drag reached the column's end: ${reachedEnd ? "yes" : "no"} (${reachedAt.join(", ")})`);
    console.log(`  the drag's page clock: ${isolated ? "5 µs (cross-origin isolated)" : "0.1 ms with jitter (the page could not be isolated)"}`);
    // One frame at 60 Hz is 16.7 ms, compared at 0.1 ms.
    const frameGoal = (value) => (Math.round(value * 10) / 10 <= 16.7 ? "met" : "not met");
    console.log(`  goal: ${coldGoal}; drag mean <= 16.7 ms: ${frameGoal(dragged.mean)}; drag p95 <= 16.7 ms: ${frameGoal(dragged.p95)}`);
  } finally {
    await context.close();
    await stopHost(host);
    rmSync(work, { recursive: true, force: true });
  }
}

const busyWorkers = Array.from({ length: busy }, () => fork(fileURLToPath(import.meta.url), ["--spin"], { stdio: "ignore" }));
if (busy > 0) console.log(`with ${busy} busy processes of our own`);
try {
  await main();
} finally {
  for (const worker of busyWorkers) worker.kill("SIGKILL");
}
