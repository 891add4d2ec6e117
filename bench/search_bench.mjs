// Issue search speed, with realistic typing: queries of one to three words, one-letter queries (the
// first key of every opening is one, and so is a letter typed over a finished query), and ids. No
// collection is forced anywhere: the garbage of each side stays in the figures where it falls.
//
// 1. In node, over the issues (11,500 of about 1 KB by default): the lexical search plus the fusion
//    with 50 semantic hits for every keystroke of the typed queries; the first keystroke after the
//    corpus changed (a new application state, as after a refresh or a write); and the corpus build.
//    Baselines measured in the same run, interleaved keystroke by keystroke: the plain
//    implementation of the ranking (every text lower-cased again per keystroke, every hit sorted
//    with the collator), and a single String.prototype.includes pass over the texts.
// 2. In headless chromium through quarn-dashboard-host: keystroke to painted results in the
//    palette, every keystroke of each opening, against the keystroke to paint of a bare text field
//    on the same page, typed in the same steps and with the same pauses, in interleaved runs after
//    one untimed round. The first key of an opening is typed as soon as the opened palette (or the
//    bare field, put on the page afresh for each query) has been drawn: it then waits for the
//    page's next frame, where a key after a pause has its frame begun at once. A keystroke
//    counts as painted at the end of the first frame whose rows in the list's view are its own
//    first hits and fill the view (the lexical ranking's list for the typed text, computed here
//    with the interface's module; the semantic half cannot join, since the host has no model to
//    load); the time until all of its rows (up to 50) are painted is reported beside it. --busy N
//    adds N busy processes of our own for the whole run, a bounded load.
//
//   node bench/search_bench.mjs [--issues 11500] [--runs 3] [--host build/quarn-dashboard-host] [--no-browser] [--no-node]
//                               [--busy N] [--trace] [--trace-file FILE] [--profile] [--dist ui/dist] [--reduced-motion]
//                               [--against DIR]
//
// --against DIR: in each run the palette is also typed in with the interface's files from DIR (an
// earlier build, say), the two interfaces in turn (the page loaded afresh for each, the order
// swapped every run), so that the two are measured at the same load; both are reported against
// the bare field, and side by side.
//
// --reduced-motion: the browser asks for reduced motion, which turns the palette's opening
// animation off; against a run without it, it shows what that animation costs the first key of an
// opening (typed while the panel still fades in).
//
// Build the interface and the host first (cd ui && npx vite build; cmake --build build --target quarn-dashboard-host).
import { fork, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import os, { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath, pathToFileURL } from "node:url";

if (process.argv[2] === "--spin") for (;;);

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..");
const ui = path.join(root, "ui");
const require = createRequire(path.join(ui, "package.json"));

function option(name, fallback) {
  const index = process.argv.indexOf(`--${name}`);
  return index >= 0 ? process.argv[index + 1] : fallback;
}
const issueCount = Number(option("issues", "11500"));
// --ui-src DIR: take the search modules for the node part (and the expected rows) from another
// copy of ui/src, such as an earlier version's, to compare with it.
const uiSrc = path.resolve(option("ui-src", path.join(ui, "src")));
const runs = Number(option("runs", "3"));
const busy = Number(option("busy", "0"));
const hostBinary = path.resolve(option("host", process.env.QUARN_HOST_BIN ?? path.join(root, "build", "quarn-dashboard-host")));
const withBrowser = !process.argv.includes("--no-browser");
// --profile: print where the page's script spent its time during each keystroke (for a build without minification).
const profile = process.argv.includes("--profile");
// --dist DIR: serve the interface's files from DIR instead of the host's compiled-in copy (to try
// a build, minified or not, without relinking the host).
const distOption = option("dist", null);
const distDir = distOption ? path.resolve(distOption) : null;
const againstOption = option("against", null);
const againstDir = againstOption ? path.resolve(againstOption) : null;
// --trace: print where the renderer's main thread spent its time (script, style, layout, paint) per
// keystroke, medians per kind of keystroke for the palette and the bare field, up to the frame that
// shows its results and up to all of its rows (with --trace-file the extra categories' events
// count as script).
// --trace-file FILE: also write the timeline's raw events, every thread and the compositor's and
// raster's categories included, to FILE (for Chromium's trace viewer or a script of one's own).
const traceFile = option("trace-file", null);
const trace = process.argv.includes("--trace") || traceFile !== null;
const reducedMotion = process.argv.includes("--reduced-motion");

const WORDS = (
  "board issue search index embedding model cache project epic blocked ready done inbox close reason archive " +
  "agent session title description drag drop column order filter query vector crash fix bug feature login page " +
  "button error loading slow fast update status tracker Fehler Suche Übersicht Größe schließen öffnen Projekt Aufgabe"
).split(" ");

function makeIssues(count, prefix = "qb") {
  let seed = 7;
  const next = () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed;
  };
  const words = (n) => Array.from({ length: n }, () => WORDS[next() % WORDS.length]).join(" ");
  const issues = [];
  for (let n = 1; n <= count; n++) {
    const title = `${words(6)} ${n}`;
    let description = "";
    while (description.length < 940) description += `${words(12)}. `;
    issues.push({
      id: `${prefix}-${n}`,
      title: title[0].toUpperCase() + title.slice(1),
      description,
      status: n % 3 === 0 ? "closed" : "open",
      priority: n % 5,
      issue_type: "task",
    });
  }
  return issues;
}

function appState(projectDir, issues) {
  return {
    dev_root: path.dirname(projectDir),
    projects: [{ name: "bench", path: projectDir }],
    ignored: [],
    issues: {
      [projectDir]: { fetched_at: "2024-05-01T10:00:00Z", issues, blocked_ids: [], order: null, archived_ids: [] },
    },
  };
}

async function loadSearchModules() {
  const { build } = await import(pathToFileURL(require.resolve("rolldown")).href);
  const out = mkdtempSync(path.join(tmpdir(), "quarn-search-bench-"));
  const entry = path.join(out, "entry.ts");
  const src = path.join(uiSrc, "features", "search");
  writeFileSync(
    entry,
    [
      `export { buildSearchCorpus } from ${JSON.stringify(path.join(src, "corpus.ts"))};`,
      `export * from ${JSON.stringify(path.join(src, "lexical.ts"))};`,
      `export { literalLexicalSearch } from ${JSON.stringify(path.join(src, "literal-lexical.ts"))};`,
      `export { fuseSearchResults, indexCorpus } from ${JSON.stringify(path.join(src, "issue-search.ts"))};`,
    ].join("\n"),
  );
  await build({ input: entry, output: { file: path.join(out, "search.mjs"), format: "esm" }, logLevel: "silent" });
  const modules = { ...(await import(pathToFileURL(path.join(out, "search.mjs")).href)) };
  // An earlier version prepared the corpus under another name.
  modules.prepareLexicalSearch ??= modules.prepareCorpus;
  rmSync(out, { recursive: true, force: true });
  return modules;
}

const loadAverage = () => os.loadavg().map((value) => value.toFixed(2)).join(" ");
const sortedOf = (values) => [...values].sort((a, b) => a - b);
const median = (values) => sortedOf(values)[Math.floor(values.length / 2)];
const worst = (values) => Math.max(...values);
const fmt = (ms) => `${ms.toFixed(2)} ms`;
const report = (label, ours, baseline, baselineName) =>
  console.log(`${label}: ours ${fmt(ours)}, ${baselineName} ${fmt(baseline)}, ratio ${(ours / baseline).toFixed(2)}`);

// What a user types, each query one character at a time, in the order of the openings. The first
// key of each is a one-letter query; "e", "a" and "s" match nearly every issue.
const TYPED = ["login page", "e", "drag drop column", "fehler suche", "a", "qb-123", "archive session title", "s", "bug"];
// After each query, a letter typed over the whole finished query (select all, then the letter).
const OVER = ["d", "e", "p", "f", "s", "a", "t", "b", "c"];
// The pauses after each painted keystroke, as an uneven typist makes them.
const PAUSES = [140, 90, 210, 120, 260, 100, 180];
const KIND_NAMES = { first: "first key of an opening", later: "later keys", over: "a letter over a query" };
const prefixes = (query) => Array.from({ length: query.length }, (_, i) => query.slice(0, i + 1));

function nodeBench(search) {
  const issues = makeIssues(issueCount);
  const bytes = issues.reduce((sum, issue) => sum + issue.title.length + issue.description.length, 0) / issues.length;
  const keystrokes = TYPED.flatMap((query, i) => [...prefixes(query), OVER[i]]);
  console.log(`node: ${issueCount} issues, ${Math.round(bytes)} characters each on average, ${keystrokes.length} keystrokes per run (load ${loadAverage()})`);
  const semantic = Array.from({ length: 50 }, (_, i) => ({ id: `qb-${((i * 197) % issueCount) + 1}`, score: 1 - i / 100 }));
  const results = { build: [], buildBase: [], firstKey: [], firstKeyLiteral: [], key: [], keyLiteral: [], keyIncludes: [], oneLetter: [], oneLetterLiteral: [] };
  let sink = 0;
  for (let run = 0; run < runs; run++) {
    // A corpus of issue objects never seen before, with titles never compared before.
    const fresh = appState("/dev/bench", issues.map((issue) => ({ ...issue, title: `${issue.title} r${run}` })));
    let t = performance.now();
    const corpus = search.buildSearchCorpus(fresh);
    search.prepareLexicalSearch(corpus);
    const index = search.indexCorpus(corpus);
    results.build.push(performance.now() - t);
    t = performance.now();
    const plainCorpus = search.buildSearchCorpus(fresh);
    sink += search.indexCorpus(plainCorpus).byId.size;
    results.buildBase.push(performance.now() - t);

    // The first keystroke over a new corpus (one issue changed since the last), before any idle
    // moment: a one-letter query.
    const changedAt = (run * 7919) % issueCount;
    const changed = {
      ...fresh,
      issues: {
        "/dev/bench": {
          ...fresh.issues["/dev/bench"],
          issues: fresh.issues["/dev/bench"].issues.map((issue, i) => (i === changedAt ? { ...issue, status: "in_progress" } : issue)),
        },
      },
    };
    const changedCorpus = search.buildSearchCorpus(changed);
    const changedIndex = search.indexCorpus(changedCorpus);
    t = performance.now();
    sink += search.fuseSearchResults(changedIndex, search.lexicalSearch(changedCorpus, "e", 50), [], 50).length;
    results.firstKey.push(performance.now() - t);
    t = performance.now();
    sink += search.fuseSearchResults(changedIndex, search.literalLexicalSearch(changedCorpus, "e", 50), [], 50).length;
    results.firstKeyLiteral.push(performance.now() - t);

    const texts = corpus.map((entry) => `${entry.issue.id}\n${entry.issue.title}\n${entry.issue.description}`);
    for (const query of keystrokes) {
      t = performance.now();
      sink += search.fuseSearchResults(index, search.lexicalSearch(corpus, query, 50), semantic, 50).length;
      const ours = performance.now() - t;
      t = performance.now();
      sink += search.fuseSearchResults(index, search.literalLexicalSearch(corpus, query, 50), semantic, 50).length;
      const literal = performance.now() - t;
      t = performance.now();
      let count = 0;
      for (const text of texts) if (text.includes(query)) count++;
      sink += count;
      results.keyIncludes.push(performance.now() - t);
      results.key.push(ours);
      results.keyLiteral.push(literal);
      if (query.length === 1) {
        results.oneLetter.push(ours);
        results.oneLetterLiteral.push(literal);
      }
    }
  }
  report("corpus build (median)", median(results.build), median(results.buildBase), "build without prepared texts");
  report("first keystroke after the corpus changed, one letter (median)", median(results.firstKey), median(results.firstKeyLiteral), "plain implementation");
  report("keystroke, lexical + fusion (median)", median(results.key), median(results.keyLiteral), "plain implementation");
  report("keystroke, lexical + fusion (worst)", worst(results.key), worst(results.keyLiteral), "plain implementation");
  report("one-letter keystroke, lexical + fusion (worst)", worst(results.oneLetter), worst(results.oneLetterLiteral), "plain implementation");
  report("keystroke, lexical + fusion (median)", median(results.key), median(results.keyIncludes), "one includes pass");
  console.log(`goals: keystroke < 16 ms (worst ${worst(results.key).toFixed(1)} ms), corpus build < 50 ms (checksum ${sink})`);
}

async function startHost(home) {
  const env = { ...process.env, HOME: home, PATH: `${path.join(root, "tests", "fixtures")}:${process.env.PATH}` };
  delete env.XDG_DATA_HOME;
  const child = spawn(hostBinary, ["--port", "0", "--model-hub", "http://127.0.0.1:9"], { env, stdio: ["ignore", "pipe", "pipe"] });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`host exited (${code})`)));
    lines.once("line", resolve);
  });
  lines.on("line", () => {});
  child.stderr.on("data", () => {});
  return { url: first, origin: new URL(first).origin, child };
}

const profileTotals = new Map();
const profileByKind = new Map();
function printProfile(cpu, label, kind) {
  const self = new Map();
  const byId = new Map(cpu.nodes.map((node) => [node.id, node]));
  const dt = cpu.timeDeltas;
  cpu.samples.forEach((id, i) => {
    const frame = byId.get(id).callFrame;
    const name = `${frame.functionName || "(anonymous)"} ${frame.url.split("/").pop()}:${frame.lineNumber}`;
    self.set(name, (self.get(name) ?? 0) + (dt[i] ?? 0) / 1000);
    profileTotals.set(name, (profileTotals.get(name) ?? 0) + (dt[i] ?? 0) / 1000);
    if (!profileByKind.has(kind)) profileByKind.set(kind, new Map());
    const ofKind = profileByKind.get(kind);
    ofKind.set(name, (ofKind.get(name) ?? 0) + (dt[i] ?? 0) / 1000);
  });
  // Inclusive time of a few functions of interest.
  const parentOf = new Map();
  for (const node of cpu.nodes) for (const child of node.children ?? []) parentOf.set(child, node.id);
  const inclusive = new Map();
  cpu.samples.forEach((id, i) => {
    const seen = new Set();
    for (let at = id; at !== undefined; at = parentOf.get(at)) {
      const fn = byId.get(at).callFrame.functionName;
      if (["lexicalSearch", "fuseSearchResults", "performWorkOnRoot", "commitRoot", "PalettePanel", "emit", "scrollIntoView", "flushPassiveEffects", "IssueOptions", "IssueOption", "ResultRow", "CommandItem", "HighlightedText", "PriorityBadge", "twMerge", "useIssueSearch", "commitLayoutEffects", "commitMutationEffects", "dispatchDiscreteEvent"].includes(fn) && !seen.has(fn)) {
        seen.add(fn);
        inclusive.set(fn, (inclusive.get(fn) ?? 0) + (dt[i] ?? 0) / 1000);
      }
    }
  });
  label += ` [${[...inclusive].map(([fn, ms]) => `${fn} ${ms.toFixed(1)}`).join(", ")}]`;
  const top = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 12);
  console.log(`  ${label}:`, top.map(([name, t]) => `${t.toFixed(1)} ${name}`).join(" | "));
}

// Serves the interface's files from the directory `dirOf()` names at each request (the host's own
// files while it names none).
async function serveInterfaceFrom(page, origin, dirOf) {
  const { readFileSync, existsSync } = await import("node:fs");
  const types = { ".js": "text/javascript", ".css": "text/css", ".html": "text/html", ".svg": "image/svg+xml", ".woff2": "font/woff2" };
  await page.route(`${origin}/**`, (route) => {
    const url = new URL(route.request().url());
    const dir = dirOf();
    if (dir === null || route.request().method() !== "GET" || url.pathname === "/events" || url.searchParams.has("token")) return route.continue();
    const file = path.join(dir, url.pathname);
    const found = url.pathname !== "/" && file.startsWith(dir) && existsSync(file) ? file : path.join(dir, "index.html");
    return route.fulfill({ body: readFileSync(found), contentType: types[path.extname(found)] ?? "application/octet-stream" });
  });
}

// Chromium's timeline over the first run's keystrokes: the main thread's time by kind of work.
async function startTrace(page) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  await cdp.send("Tracing.start", {
    transferMode: "ReportEvents",
    traceConfig: {
      includedCategories: [
        "devtools.timeline",
        "disabled-by-default-devtools.timeline",
        "blink.user_timing",
        ...(traceFile ? ["cc", "viz", "gpu", "blink", "disabled-by-default-devtools.timeline.frame", "disabled-by-default-devtools.timeline.stack", "__metadata"] : []),
      ],
    },
  });
  return {
    async stop() {
      const done = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
      await cdp.send("Tracing.end");
      await done;
      if (traceFile) writeFileSync(traceFile, JSON.stringify({ traceEvents: events }));
      // The page's main thread: the one that set the keystrokes' marks.
      const isStart = (e) => e.name.startsWith("key-start:");
      const main = events.find(isStart);
      const onMain = events
        .filter((e) => main && e.pid === main.pid && e.tid === main.tid)
        .sort((a, b) => a.ts - b.ts || (b.dur ?? 0) - (a.dur ?? 0));
      // Each keystroke's time up to its results painted (the figure the bench reports), and up
      // to all of its rows painted.
      const windows = [];
      for (const e of onMain) {
        if (isStart(e)) windows.push({ side: e.name.slice("key-start:".length), from: e.ts, shown: Infinity, to: Infinity });
        const last = windows[windows.length - 1];
        if (e.name === "key-shown" && last) last.shown = e.ts;
        if (e.name === "key-end" && last) last.to = e.ts;
      }
      const kindOf = (name) =>
        name === "UpdateLayoutTree" || name === "RecalculateStyles"
          ? "style"
          : name === "Layout"
            ? "layout"
            : ["Paint", "PrePaint", "Layerize", "Commit", "UpdateLayer", "CompositeLayers", "PaintImage"].includes(name)
              ? "paint"
              : name.startsWith("V8.GC") || name.endsWith("GC")
                ? "gc"
                : name === "RunTask" || name === "ThreadControllerImpl::RunTask"
                  ? "other"
                  : "script";
      const KINDS = ["script", "gc", "style", "layout", "paint", "other"];
      const split = (upTo) => {
        const perKey = windows.map(() => new Map());
        const windowOf = (ts) => windows.findIndex((w) => ts >= w.from && ts < upTo(w));
        const stack = [];
        const add = (e, ms) => {
          const w = windowOf(e.ts);
          if (w < 0) return;
          const kind = kindOf(e.name);
          perKey[w].set(kind, (perKey[w].get(kind) ?? 0) + ms);
        };
        for (const e of onMain) {
          if (e.ph !== "X" || !e.dur) continue;
          while (stack.length && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= e.ts) stack.pop();
          const parent = stack[stack.length - 1];
          if (parent) add(parent, -e.dur / 1000);
          add(e, e.dur / 1000);
          stack.push(e);
        }
        return perKey;
      };
      const toShown = split((w) => w.shown);
      const toAll = split((w) => w.to);
      const sides = [...new Set(windows.map((w) => w.side))];
      const summary = (label, perKey, upTo) => {
        console.log(`main thread per keystroke, ${label}: medians of each kind's self time (sum of means in brackets)`);
        for (const side of sides) {
          const of = windows.flatMap((w, i) => (w.side === side ? [i] : []));
          const wall = median(of.map((i) => (upTo(windows[i]) - windows[i].from) / 1000));
          const parts = KINDS.map((k) => `${k} ${median(of.map((i) => perKey[i].get(k) ?? 0)).toFixed(1)}`);
          const busy = of.reduce((sum, i) => sum + [...perKey[i].values()].reduce((a, b) => a + b, 0), 0) / of.length;
          console.log(`  ${side} (${of.length}): ${wall.toFixed(1)} ms, ${parts.join(", ")} [${busy.toFixed(1)} ms busy]`);
        }
      };
      summary("key to its results painted", toShown, (w) => w.shown);
      summary("key to all of its rows painted", toAll, (w) => w.to);
    },
  };
}

// Times one keystroke in the page: from the key press to the end of the first frame that shows its
// result, and to the end of the first frame that shows all of it. Each animation frame checks
// whether the page shows it yet; the frame that first does paints it, and a task queued from that
// frame's callback runs once the frame is drawn. `replace` types the key over the whole text, as
// after select-all.
function installKeyTimer() {
  window.__timeKey = (side, target, key, replace, shown, complete) =>
    new Promise((resolve) => {
      const started = performance.now();
      performance.mark(`key-start:${side}`);
      target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      setter.call(target, replace ? key : target.value + key);
      target.dispatchEvent(new Event("input", { bubbles: true }));
      let shownAt = null;
      const inFrame = () => {
        const isShown = shownAt === null && shown();
        const isComplete = complete();
        if (!isShown && !isComplete) return requestAnimationFrame(inFrame);
        setTimeout(() => {
          const now = performance.now() - started;
          if (shownAt === null) {
            shownAt = now;
            performance.mark("key-shown");
          }
          if (!isComplete) return requestAnimationFrame(inFrame);
          performance.mark("key-end");
          resolve([shownAt, now]);
        }, 0);
      };
      requestAnimationFrame(inFrame);
    });
  const rowsOf = () => [...document.querySelectorAll('[role="dialog"] [data-issue-id]')];
  const idsOf = (rows) => rows.map((row) => row.getAttribute("data-issue-id"));
  const same = (a, b) => a.length === b.length && a.every((id, i) => id === b[i]);
  // The palette shows a keystroke's result: the rows in the list's view are its first hits, and
  // they fill the view (or are all of them). All of it: every row, in order.
  window.__paletteShows = (expected) => {
    const rows = rowsOf();
    if (expected.ids.length === 0) return rows.length === 0 && document.querySelector('[role="dialog"] input')?.value === expected.text;
    const list = document.querySelector('[role="dialog"] [cmdk-list]');
    if (!list || rows.length > expected.ids.length) return false;
    const bottom = list.getBoundingClientRect().bottom;
    // The rows are in the list's order: the first one below its view ends those in view (asking
    // every row below for its place would bill the palette for the bench's own look).
    const below = rows.findIndex((row) => row.getBoundingClientRect().top >= bottom);
    const inView = below < 0 ? rows : rows.slice(0, below);
    const filled = rows.length === expected.ids.length || inView.length < rows.length;
    return filled && same(idsOf(inView), expected.ids.slice(0, inView.length));
  };
  window.__paletteComplete = (expected) => same(idsOf(rowsOf()), expected.ids) && (expected.ids.length > 0 || window.__paletteShows(expected));
}

function startBusyLoad(count) {
  const workers = Array.from({ length: count }, () => fork(fileURLToPath(import.meta.url), ["--spin"], { stdio: "ignore" }));
  return () => {
    for (const worker of workers) worker.kill("SIGKILL");
  };
}

async function browserBench(search) {
  const { chromium } = require("playwright-core");
  const base = mkdtempSync(path.join(tmpdir(), "quarn-search-bench-host-"));
  const projectDir = path.join(base, "dev", "bench");
  const home = path.join(base, "home");
  const issues = makeIssues(issueCount);
  mkdirSync(path.join(projectDir, ".quarn"), { recursive: true });
  writeFileSync(path.join(projectDir, ".quarn", "double-issues.json"), JSON.stringify({ prefix: "qb", next: issueCount + 1, issues }));
  const dataDir = path.join(home, ".local", "share", "com.kolvane.quarn");
  mkdirSync(dataDir, { recursive: true });
  const state = appState(projectDir, issues);
  writeFileSync(path.join(dataDir, "state.json"), JSON.stringify(state));
  // The rows each keystroke must show, from the interface's own ranking over the same corpus.
  const corpus = search.buildSearchCorpus(state);
  const expectedFor = (text) => ({ text, ids: search.lexicalSearch(corpus, text, 50).map((hit) => hit.issue.id) });
  const host = await startHost(home);
  const context = await chromium.launchPersistentContext(path.join(base, "chromium"), {
    executablePath: process.env.QUARN_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run"],
    reducedMotion: reducedMotion ? "reduce" : "no-preference",
  });
  try {
    const page = await context.newPage();
    let servedDir = distDir;
    if (distDir || againstDir) await serveInterfaceFrom(page, host.origin, () => servedDir);
    // The home page rescans the development root when it mounts, and the rescan brings a new
    // application state (a new corpus): wait for it, so that no keystroke is billed for it.
    const loadPage = async (address) => {
      const scanned = page.waitForResponse((response) => response.request().postData()?.includes('"scan_projects"') ?? false, {
        timeout: 60_000,
      });
      await page.goto(address);
      // The token's redirect is not routed: load the page once more to take the files from --dist.
      if (servedDir) await page.goto(`${host.origin}/`);
      await page.getByRole("heading", { name: "Projects" }).waitFor({ timeout: 30_000 });
      await scanned;
      await page.waitForTimeout(1000);
      await page.evaluate(installKeyTimer);
    };
    await loadPage(host.url);
    // The interface typed in: ours (--dist or the host's files), or the one of --against.
    const sides = againstDir ? [{ name: "palette", dir: distDir }, { name: "palette --against", dir: againstDir }] : [{ name: "palette", dir: distDir }];
    let shownSide = sides[0];
    // A round typed to compile a freshly loaded interface's code: its keys are not timed.
    let untimed = false;
    const showSide = async (side) => {
      if (side === shownSide) return;
      servedDir = side.dir;
      shownSide = side;
      await loadPage(`${host.origin}/`);
    };
    const cdp = profile ? await page.context().newCDPSession(page) : null;
    if (cdp) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
    }
    const timedInPalette = async (key, replace, expected, kind) => {
      if (cdp) await cdp.send("Profiler.start");
      const [ms, allMs] = await page.evaluate(
        ([k, over, wanted, side]) => {
          const input = document.querySelector('[role="dialog"] input');
          return window.__timeKey(side, input, k, over, () => window.__paletteShows(wanted), () => window.__paletteComplete(wanted));
        },
        [key, replace, expected, `${untimed ? "untimed " : ""}${shownSide.name}, ${KIND_NAMES[kind]}`],
      );
      if (cdp) printProfile((await cdp.send("Profiler.stop")).profile, `"${expected.text}" ${ms.toFixed(1)} ms`, kind);
      return [ms, allMs];
    };
    const pause = (n) => page.waitForTimeout(PAUSES[n % PAUSES.length]);
    // One opening per query: `open` shows the field, its first key follows once that has been
    // drawn (the time to open it is not the keystroke's, and there is no pause for idle work), the
    // query is typed key by key, then a letter over it, and `close` takes the field away. The
    // palette and the bare field are typed in through this one sequence, so the first key of each
    // meets the page's frame clock alike, right after a frame.
    const typeOpenings = async ({ open, timed, close }) => {
      let n = 0;
      for (const [i, query] of TYPED.entries()) {
        await open();
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
        for (const [k, typed] of prefixes(query).entries()) {
          await timed(k === 0 ? "first" : "later", query[k], false, typed);
          await pause(n++);
        }
        await timed("over", OVER[i], true, OVER[i]);
        await pause(n++);
        await close();
        await page.waitForTimeout(300);
      }
    };
    const typeInPalette = async () => {
      const times = { first: [], over: [], later: [], complete: [] };
      const palette = page.getByRole("dialog", { name: "Command palette" });
      await typeOpenings({
        open: async () => {
          if (trace) await page.evaluate(() => performance.mark("open-start"));
          await page.keyboard.press("Control+KeyK");
          await palette.getByRole("combobox").waitFor();
        },
        timed: async (kind, key, replace, typed) => {
          const [ms, allMs] = await timedInPalette(key, replace, expectedFor(typed), kind);
          times[kind].push(ms);
          times.complete.push(allMs);
        },
        close: async () => {
          await page.keyboard.press("Escape");
          await palette.waitFor({ state: "detached" });
        },
      });
      return times;
    };
    // The bare field: a new one put on the page and focused for each query.
    const typeInBareField = async () => {
      const times = { first: [], over: [], later: [] };
      await typeOpenings({
        open: () =>
          page.evaluate(() => {
            const input = document.createElement("input");
            input.id = "bare-field";
            document.body.append(input);
            input.focus();
          }),
        timed: async (kind, key, replace) => {
          const ms = await page.evaluate(
            ([k, over, side]) => window.__timeKey(side, document.getElementById("bare-field"), k, over, () => true, () => true).then(([shown]) => shown),
            [key, replace, `bare field, ${KIND_NAMES[kind]}`],
          );
          times[kind].push(ms);
        },
        close: () => page.evaluate(() => document.getElementById("bare-field").remove()),
      });
      return times;
    };
    // One untimed round first, so that neither side pays for compiling the page's code (each
    // interface loaded afresh compiles its code again: its untimed round follows its load).
    await typeInPalette();
    await typeInBareField();
    const tracer = trace ? await startTrace(page) : null;
    const timesOf = new Map(sides.map((side) => [side, { first: [], over: [], later: [], complete: [], exceeding: [], exceedingKind: [] }]));
    // The bare field's own keystrokes beyond 3 x its medians: how far the goal's lines can be met at
    // all on this machine, since even the bare field's first keys of an opening are slower.
    const bare = { first: [], over: [], later: [], exceeding: 0, exceedingKind: 0 };
    for (let run = 0; run < runs; run++) {
      const load = loadAverage();
      const order = run % 2 === 0 ? sides : [...sides].reverse();
      const typed = new Map();
      for (const side of order) {
        if (side !== shownSide) {
          await showSide(side);
          untimed = true;
          await typeInPalette();
          untimed = false;
        }
        typed.set(side, await typeInPalette());
      }
      const theirs = await typeInBareField();
      const bareMedian = median([...theirs.first, ...theirs.over, ...theirs.later]);
      const bareOfKind = Object.fromEntries(["first", "over", "later"].map((kind) => [kind, median(theirs[kind])]));
      for (const kind of ["first", "over", "later"]) {
        bare[kind].push(...theirs[kind]);
        bare.exceeding += theirs[kind].filter((ms) => ms > 3 * bareMedian).length;
        bare.exceedingKind += theirs[kind].filter((ms) => ms > 3 * bareOfKind[kind]).length;
      }
      const line = (values) => values.map((ms) => ms.toFixed(0)).join(" ");
      for (const side of sides) {
        const mine = typed.get(side);
        const ours = timesOf.get(side);
        ours.complete.push(...mine.complete);
        for (const kind of ["first", "over", "later"]) {
          ours[kind].push(...mine[kind]);
          ours.exceeding.push(...mine[kind].filter((ms) => ms > 3 * bareMedian));
          ours.exceedingKind.push(...mine[kind].filter((ms) => ms > 3 * bareOfKind[kind]));
        }
        const every = median([...mine.first, ...mine.over, ...mine.later]);
        console.log(
          `run ${run + 1} (load ${load}) ${side.name}: first keys ${line(mine.first)} ms; over a query ${line(mine.over)} ms; ` +
            `every keystroke median ${every.toFixed(1)} ms; bare field median ${bareMedian.toFixed(1)} ms (${(every / bareMedian).toFixed(2)} x)`,
        );
      }
    }
    if (tracer) await tracer.stop();
    if (profile) {
      console.log("script self time over every timed keystroke, by function:");
      for (const [name, ms] of [...profileTotals].sort((a, b) => b[1] - a[1]).slice(0, 40)) console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${name}`);
      for (const [kind, totals] of profileByKind) {
        console.log(`script self time over the ${kind} keystrokes, by function:`);
        for (const [name, ms] of [...totals].sort((a, b) => b[1] - a[1]).slice(0, 30)) console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${name}`);
      }
    }
    const all = (times) => [...times.first, ...times.over, ...times.later];
    for (const side of sides) {
      const ours = timesOf.get(side);
      const { exceeding, exceedingKind } = ours;
      console.log(
        `browser${side === sides[0] ? "" : ", --against"}: keystroke to painted results, ${issueCount} issues, ${runs} runs of ${TYPED.length} openings, up to 50 rows` +
          `${reducedMotion ? ", reduced motion (no opening animation)" : ""}:`,
      );
      report("  first key of an opening, one letter (median)", median(ours.first), median(bare.first), "bare text field");
      report("  first key of an opening, one letter (worst)", worst(ours.first), worst(bare.first), "bare text field");
      report("  one letter typed over a query (median)", median(ours.over), median(bare.over), "bare text field");
      report("  one letter typed over a query (worst)", worst(ours.over), worst(bare.over), "bare text field");
      report("  later keys (median)", median(ours.later), median(bare.later), "bare text field");
      report("  later keys (worst)", worst(ours.later), worst(bare.later), "bare text field");
      report("  every keystroke (median)", median(all(ours)), median(all(bare)), "bare text field");
      report("  every keystroke (worst)", worst(all(ours)), worst(all(bare)), "bare text field");
      report("  every keystroke, all of its rows painted (median)", median(ours.complete), median(all(bare)), "bare text field");
      report("  every keystroke, all of its rows painted (worst)", worst(ours.complete), worst(all(bare)), "bare text field");
      const slowest = worst(all(ours));
      console.log(
        `goal: every keystroke painted within 50 ms at low load: worst ${slowest.toFixed(1)} ms, ${slowest <= 50 ? "met" : "not met"}; ` +
          `within 3 x the bare field (its median in the same run): ${exceeding.length === 0 ? "met" : `not met (${exceeding.length} keystrokes over)`}` +
          ` (the bare field's own: ${bare.exceeding} over); ` +
          `within 3 x the bare field's median for the same kind of keystroke: ${exceedingKind.length === 0 ? "met" : `not met (${exceedingKind.length} keystrokes over)`}` +
          ` (the bare field's own: ${bare.exceedingKind} over) (load ${loadAverage()})`,
      );
    }
    if (againstDir) {
      const [ours, theirs] = sides.map((side) => timesOf.get(side));
      const against = (label, a, b) => console.log(`${label}: ours ${fmt(a)}, --against ${fmt(b)}, ratio ${(a / b).toFixed(2)}`);
      console.log("side by side, the same runs:");
      against("  first key of an opening (median)", median(ours.first), median(theirs.first));
      against("  one letter typed over a query (median)", median(ours.over), median(theirs.over));
      against("  later keys (median)", median(ours.later), median(theirs.later));
      against("  every keystroke (median)", median(all(ours)), median(all(theirs)));
      against("  every keystroke (worst)", worst(all(ours)), worst(all(theirs)));
    }
  } finally {
    await context.close();
    host.child.kill("SIGTERM");
    await new Promise((resolve) => host.child.once("exit", resolve));
    rmSync(base, { recursive: true, force: true });
  }
}

const stopBusy = startBusyLoad(busy);
if (busy > 0) console.log(`with ${busy} busy processes of our own`);
try {
  const search = await loadSearchModules();
  if (!process.argv.includes("--no-node")) nodeBench(search);
  if (withBrowser) await browserBench(search);
} finally {
  stopBusy();
}
