// Issue search speed.
//
// 1. In node, over 10,000 issues of about 1 KB: the lexical search plus the fusion with 50
//    semantic hits for every keystroke of typed queries, and the corpus build (corpus, prepared
//    texts and collation ranks, index by id). Baselines measured in the same run, interleaved:
//    the plain implementation of the ranking (every text lower-cased again per keystroke, ties
//    compared with the collator), and a single String.prototype.includes pass over the texts.
// 2. In headless chromium through quarn-dashboard-host: keystroke to painted results in the
//    palette with 50 result rows, against the keystroke to paint of a bare text field on the
//    same page, each typed with the same pauses, in interleaved runs after one untimed round.
//    What is timed is the lexical half, shown at once; the semantic half follows 180 ms after
//    the last keystroke by design and lands in the pause before the next keystroke.
//
//   node bench/search_bench.mjs [--issues 10000] [--runs 5] [--host build/quarn-dashboard-host] [--no-browser] [--no-node] [--trace] [--profile] [--dist ui/dist]
//
// Build the interface and the host first (cd ui && npm run build; cmake --build build --target quarn-dashboard-host).
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import os, { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath, pathToFileURL } from "node:url";

// Each measurement starts after a full collection, so that the garbage of the plain baseline
// (which lower-cases every text again per keystroke) is not billed to the next measurement.
if (typeof globalThis.gc !== "function") {
  const { spawnSync } = await import("node:child_process");
  const rerun = spawnSync(process.execPath, ["--expose-gc", fileURLToPath(import.meta.url), ...process.argv.slice(2)], {
    stdio: "inherit",
  });
  process.exit(rerun.status ?? 1);
}
const collect = () => globalThis.gc();

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..");
const ui = path.join(root, "ui");
const require = createRequire(path.join(ui, "package.json"));

function option(name, fallback) {
  const index = process.argv.indexOf(`--${name}`);
  return index >= 0 ? process.argv[index + 1] : fallback;
}
const issueCount = Number(option("issues", "10000"));
const runs = Number(option("runs", "5"));
const hostBinary = path.resolve(option("host", process.env.QUARN_HOST_BIN ?? path.join(root, "build", "quarn-dashboard-host")));
const withBrowser = !process.argv.includes("--no-browser");
// --profile: print where the page's script spent its time during the keystrokes (for a build without minification).
const profile = process.argv.includes("--profile");
// --dist DIR: serve the interface's files from DIR instead of the host's compiled-in copy (to try
// a build, minified or not, without relinking the host).
const distOption = option("dist", null);
const distDir = distOption ? path.resolve(distOption) : null;
// --trace: print where the renderer's main thread spent its time (script, style, layout, paint) per keystroke.
const trace = process.argv.includes("--trace");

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
  const src = path.join(ui, "src", "features", "search");
  writeFileSync(
    entry,
    [
      `export { buildSearchCorpus } from ${JSON.stringify(path.join(src, "corpus.ts"))};`,
      `export { lexicalSearch, prepareCorpus } from ${JSON.stringify(path.join(src, "lexical.ts"))};`,
      `export { literalLexicalSearch } from ${JSON.stringify(path.join(src, "literal-lexical.ts"))};`,
      `export { fuseSearchResults, indexCorpus } from ${JSON.stringify(path.join(src, "issue-search.ts"))};`,
    ].join("\n"),
  );
  await build({ input: entry, output: { file: path.join(out, "search.mjs"), format: "esm" }, logLevel: "silent" });
  const modules = await import(pathToFileURL(path.join(out, "search.mjs")).href);
  rmSync(out, { recursive: true, force: true });
  return modules;
}

const loadAverage = () => os.loadavg().map((value) => value.toFixed(2)).join(" ");
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const fmt = (ms) => `${ms.toFixed(2)} ms`;
const report = (label, ours, baseline, baselineName) =>
  console.log(`${label}: ours ${fmt(ours)}, ${baselineName} ${fmt(baseline)}, ratio ${(ours / baseline).toFixed(3)}`);

// Each query typed one character at a time: every prefix is a keystroke.
const TYPED = ["login page", "drag drop column", "fehler suche", "qb-123", "archive session title"];
const keystrokes = TYPED.flatMap((query) => Array.from({ length: query.length }, (_, i) => query.slice(0, i + 1)));

function nodeBench(search) {
  const issues = makeIssues(issueCount);
  const bytes = issues.reduce((sum, issue) => sum + issue.title.length + issue.description.length, 0) / issues.length;
  console.log(`node: ${issueCount} issues, ${Math.round(bytes)} characters each on average, ${keystrokes.length} keystrokes per run`);
  const state = appState("/dev/bench", issues);
  const semantic = Array.from({ length: 50 }, (_, i) => ({ id: `qb-${(i * 197) % issueCount + 1}`, score: 1 - i / 100 }));

  const results = { build: [], buildBase: [], rebuild: [], key: [], keyLiteral: [], keyIncludes: [] };
  let sink = 0;
  for (let run = 0; run < runs; run++) {
    // Corpus build from issue objects never seen before, with titles never sorted before: ours
    // prepares the texts and ranks; the plain path only builds and indexes.
    const freshIssues = issues.map((issue) => ({ ...issue, title: `${issue.title} r${run}` }));
    const fresh = appState("/dev/bench", freshIssues);
    collect();
    let t = performance.now();
    const corpus = search.buildSearchCorpus(fresh);
    search.prepareCorpus(corpus);
    const index = search.indexCorpus(corpus);
    results.build.push(performance.now() - t);
    collect();
    t = performance.now();
    const plainCorpus = search.buildSearchCorpus(fresh);
    sink += search.indexCorpus(plainCorpus).byId.size;
    results.buildBase.push(performance.now() - t);

    // After a write: one issue replaced (a new object with a new status), the rest as they were.
    const cacheOf = fresh.issues["/dev/bench"];
    const changedAt = (run * 7919) % issueCount;
    const changed = {
      ...fresh,
      issues: {
        "/dev/bench": {
          ...cacheOf,
          issues: cacheOf.issues.map((issue, i) => (i === changedAt ? { ...issue, status: "in_progress" } : issue)),
        },
      },
    };
    collect();
    t = performance.now();
    const changedCorpus = search.buildSearchCorpus(changed);
    search.prepareCorpus(changedCorpus);
    sink += search.indexCorpus(changedCorpus).byId.size;
    results.rebuild.push(performance.now() - t);

    search.lexicalSearch(corpus, "warm up"); // prepares this corpus once, as the first keystroke would
    const texts = corpus.map((entry) => `${entry.issue.id}\n${entry.issue.title}\n${entry.issue.description}`);
    for (const query of keystrokes) {
      collect();
      t = performance.now();
      sink += search.fuseSearchResults(index, search.lexicalSearch(corpus, query, 50), semantic, 50).length;
      results.key.push(performance.now() - t);

      collect();
      t = performance.now();
      sink += search.fuseSearchResults(index, search.literalLexicalSearch(corpus, query, 50), semantic, 50).length;
      results.keyLiteral.push(performance.now() - t);

      collect();
      t = performance.now();
      let count = 0;
      for (const text of texts) if (text.includes(query)) count++;
      sink += count;
      results.keyIncludes.push(performance.now() - t);
    }
  }
  report("corpus build (median)", median(results.build), median(results.buildBase), "build without prepared texts");
  report("corpus rebuild after one issue changed (median)", median(results.rebuild), median(results.buildBase), "build without prepared texts");
  report("keystroke, lexical + fusion (median)", median(results.key), median(results.keyLiteral), "plain implementation");
  report("keystroke, lexical + fusion (worst)", Math.max(...results.key), Math.max(...results.keyLiteral), "plain implementation");
  report("keystroke, lexical + fusion (median)", median(results.key), median(results.keyIncludes), "one includes pass");
  console.log(`goals: keystroke < 16 ms, corpus build < 50 ms (checksum ${sink})`);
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

function printProfile(cpu, ms) {
  const self = new Map();
  const byId = new Map(cpu.nodes.map((node) => [node.id, node]));
  const dt = cpu.timeDeltas;
  cpu.samples.forEach((id, i) => {
    const frame = byId.get(id).callFrame;
    const name = `${frame.functionName || "(anonymous)"} ${frame.url.split("/").pop()}:${frame.lineNumber}`;
    self.set(name, (self.get(name) ?? 0) + (dt[i] ?? 0) / 1000);
  });
  const top = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 12);
  console.log(`keystroke ${ms.toFixed(1)} ms:`, top.map(([name, t]) => `${t.toFixed(1)} ${name}`).join(" | "));
}

async function serveInterfaceFrom(page, origin, dir) {
  const { readFileSync, existsSync } = await import("node:fs");
  const types = { ".js": "text/javascript", ".css": "text/css", ".html": "text/html", ".svg": "image/svg+xml", ".woff2": "font/woff2" };
  await page.route(`${origin}/**`, (route) => {
    const url = new URL(route.request().url());
    if (route.request().method() !== "GET" || url.pathname === "/events" || url.searchParams.has("token")) return route.continue();
    const file = path.join(dir, url.pathname);
    const found = url.pathname !== "/" && file.startsWith(dir) && existsSync(file) ? file : path.join(dir, "index.html");
    return route.fulfill({ body: readFileSync(found), contentType: types[path.extname(found)] ?? "application/octet-stream" });
  });
}

// Chromium's timeline over the first run's keystrokes: the main thread's time by event name.
async function startTrace(page) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  await cdp.send("Tracing.start", {
    transferMode: "ReportEvents",
    traceConfig: { includedCategories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "blink.user_timing"] },
  });
  return {
    async stop() {
      const done = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
      await cdp.send("Tracing.end");
      await done;
      // The page's main thread: the one that set the keystrokes' marks.
      const main = events.find((e) => e.name === "key-start");
      const onMain = events
        .filter((e) => main && e.pid === main.pid && e.tid === main.tid)
        .sort((a, b) => a.ts - b.ts || (b.dur ?? 0) - (a.dur ?? 0));
      // The keystrokes' windows, from the marks that __timeKey sets.
      const windows = [];
      for (const e of onMain) {
        if (e.name === "key-start") windows.push([e.ts, Infinity]);
        if (e.name === "key-end" && windows.length) windows[windows.length - 1][1] = e.ts;
      }
      const windowOf = (ts) => windows.findIndex(([from, to]) => ts >= from && ts < to);
      // Self time of each complete event (its duration less that of the events nested in it),
      // by keystroke and by kind of work.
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
      const perKey = windows.map(() => new Map());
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
      console.log(`main thread per keystroke, self time of its work (${windows.length} keystrokes, ours and the bare field's in turn):`);
      perKey.forEach((kinds, w) => {
        const [from, to] = windows[w];
        const parts = ["script", "gc", "style", "layout", "paint", "other"].map((k) => `${k} ${(kinds.get(k) ?? 0).toFixed(1)}`);
        console.log(`  keystroke ${w + 1}: ${((to - from) / 1000).toFixed(1)} ms: ${parts.join(", ")}`);
      });
    },
  };
}

async function browserBench() {
  const { chromium } = require("playwright-core");
  const base = mkdtempSync(path.join(tmpdir(), "quarn-search-bench-host-"));
  const projectDir = path.join(base, "dev", "bench");
  const home = path.join(base, "home");
  const issues = makeIssues(issueCount);
  mkdirSync(path.join(projectDir, ".quarn"), { recursive: true });
  writeFileSync(path.join(projectDir, ".quarn", "double-issues.json"), JSON.stringify({ prefix: "qb", next: issueCount + 1, issues }));
  const dataDir = path.join(home, ".local", "share", "com.kolvane.quarn");
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(path.join(dataDir, "state.json"), JSON.stringify(appState(projectDir, issues)));
  const host = await startHost(home);
  const profileDir = path.join(base, "chromium");
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: process.env.QUARN_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run"],
  });
  try {
    const page = await context.newPage();
    if (distDir) await serveInterfaceFrom(page, host.origin, distDir);
    // The home page rescans the development root when it mounts, and the rescan brings a new
    // application state (a new corpus): wait for it, so that no keystroke is billed for it.
    const scanned = page.waitForResponse((response) => response.request().postData()?.includes('"scan_projects"') ?? false, {
      timeout: 60_000,
    });
    await page.goto(host.url);
    // The token's redirect is not routed: load the page once more to take the files from --dist.
    if (distDir) await page.goto(`${host.origin}/`);
    await page.getByRole("heading", { name: "Projects" }).waitFor({ timeout: 30_000 });
    await scanned;
    await page.waitForTimeout(1000);
    // Times one keystroke: from the key press to the end of the first frame that shows the
    // result. Each animation frame checks whether the page shows it yet; the frame that first
    // does paints it, and a task queued from that frame's callback runs once the frame is drawn.
    await page.evaluate(() => {
      window.__timeKey = (target, key, ready) =>
        new Promise((resolve) => {
          const started = performance.now();
          performance.mark("key-start");
          target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
          const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
          setter.call(target, target.value + key);
          target.dispatchEvent(new Event("input", { bubbles: true }));
          const inFrame = () => {
            if (!ready()) return requestAnimationFrame(inFrame);
            setTimeout(() => {
              performance.mark("key-end");
              resolve(performance.now() - started);
            }, 0);
          };
          requestAnimationFrame(inFrame);
        });
    });
    const ours = [];
    const bare = [];
    const query = "issue";
    const cdp = profile ? await page.context().newCDPSession(page) : null;
    if (cdp) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
    }
    const typeInPalette = async () => {
      const times = [];
      await page.keyboard.press("Control+KeyK");
      await page.getByRole("dialog", { name: "Command palette" }).getByRole("combobox").waitFor();
      // Type once the open palette has been drawn: the time to open it is not the keystroke's.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      for (let i = 0; i < query.length; i++) {
        const typed = query.slice(0, i + 1);
        // Words this common match far more than 50 issues: every keystroke paints 50 rows.
        if (cdp) await cdp.send("Profiler.start");
        const ms = await page.evaluate(
          ([key, expected]) => {
            const input = document.querySelector('[role="dialog"] input');
            return window.__timeKey(input, key, () => {
              // The rows of this keystroke's query, not those of the one before: the first row
              // marks the whole typed text (a word this short is never merged with a neighbour).
              const rows = document.querySelectorAll('[role="dialog"] [data-issue-id]');
              const marks = rows.length === 50 ? [...rows[0].querySelectorAll("mark")] : [];
              return marks.some((mark) => mark.textContent.toLowerCase() === expected);
            });
          },
          [query[i], typed],
        );
        times.push(ms);
        if (cdp) printProfile((await cdp.send("Profiler.stop")).profile, ms);
        // The timed part is the lexical half, painted at once; the semantic half follows 180 ms
        // after the last keystroke by design. Let it arrive before the next keystroke, as it does
        // for a user who pauses.
        await page.waitForTimeout(250);
      }
      await page.keyboard.press("Escape");
      await page.getByRole("dialog", { name: "Command palette" }).waitFor({ state: "detached" });
      return times;
    };
    const typeInBareField = () =>
      page.evaluate(async (text) => {
        const input = document.createElement("input");
        document.body.append(input);
        input.focus();
        const times = [];
        for (const key of text) {
          times.push(await window.__timeKey(input, key, () => true));
          await new Promise((resolve) => setTimeout(resolve, 250));
        }
        input.remove();
        return times;
      }, query);
    // One untimed round first, so that neither side pays for compiling the page's code.
    await typeInPalette();
    await typeInBareField();
    const tracer = trace ? await startTrace(page) : null;
    for (let run = 0; run < runs; run++) {
      const load = loadAverage();
      const mine = await typeInPalette();
      const base = await typeInBareField();
      ours.push(...mine);
      bare.push(...base);
      console.log(
        `run ${run + 1} (load ${load}): ours ${mine.map((ms) => ms.toFixed(1)).join(" ")} ms; bare field ${base.map((ms) => ms.toFixed(1)).join(" ")} ms`,
      );
    }
    if (tracer) await tracer.stop();
    report(`browser: keystroke to painted results, 50 rows, ${issueCount} issues (median)`, median(ours), median(bare), "bare text field");
    report("browser: keystroke to painted results (worst)", Math.max(...ours), Math.max(...bare), "bare text field");
    const ms = median(ours);
    console.log(`goal: keystroke to painted results < 50 ms: ${ms.toFixed(1)} ms, ${ms < 50 ? "met" : "not met"} (load ${loadAverage()})`);
  } finally {
    await context.close();
    host.child.kill("SIGTERM");
    await new Promise((resolve) => host.child.once("exit", resolve));
    rmSync(base, { recursive: true, force: true });
  }
}

if (!process.argv.includes("--no-node")) nodeBench(await loadSearchModules());
if (withBrowser) await browserBench();
