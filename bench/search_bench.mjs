// Issue search speed.
//
// 1. In node, over 10,000 issues of about 1 KB: the lexical search plus the fusion with 50
//    semantic hits for every keystroke of typed queries, and the corpus build (corpus, prepared
//    texts and collation ranks, index by id). Baselines measured in the same run, interleaved:
//    the plain implementation of the ranking (every text lower-cased again per keystroke, ties
//    compared with the collator), and a single String.prototype.includes pass over the texts.
// 2. In headless chromium through quarn-dashboard-host: keystroke to painted results in the
//    palette with 50 result rows, against the keystroke to paint of a bare text field on the
//    same page.
//
//   node bench/search_bench.mjs [--issues 10000] [--runs 5] [--host build/quarn-dashboard-host] [--no-browser]
//
// Build the interface and the host first (cd ui && npm run build; cmake --build build --target quarn-dashboard-host).
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath, pathToFileURL } from "node:url";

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
    let t = performance.now();
    const corpus = search.buildSearchCorpus(fresh);
    search.prepareCorpus(corpus);
    const index = search.indexCorpus(corpus);
    results.build.push(performance.now() - t);
    t = performance.now();
    const plainCorpus = search.buildSearchCorpus(fresh);
    sink += search.indexCorpus(plainCorpus).byKey.size;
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
    t = performance.now();
    const changedCorpus = search.buildSearchCorpus(changed);
    search.prepareCorpus(changedCorpus);
    sink += search.indexCorpus(changedCorpus).byKey.size;
    results.rebuild.push(performance.now() - t);

    search.lexicalSearch(corpus, "warm up"); // prepares this corpus once, as the first keystroke would
    const texts = corpus.map((entry) => `${entry.issue.id}\n${entry.issue.title}\n${entry.issue.description}`);
    for (const query of keystrokes) {
      t = performance.now();
      sink += search.fuseSearchResults(index, search.lexicalSearch(corpus, query, 50), semantic, 50).length;
      results.key.push(performance.now() - t);

      t = performance.now();
      sink += search.fuseSearchResults(index, search.literalLexicalSearch(corpus, query, 50), semantic, 50).length;
      results.keyLiteral.push(performance.now() - t);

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
  const profile = path.join(base, "chromium");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.QUARN_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run"],
  });
  try {
    const page = await context.newPage();
    await page.goto(host.url);
    await page.getByRole("heading", { name: "Projects" }).waitFor({ timeout: 30_000 });
    // Times one keystroke: from the key press to the first frame after the page shows the result.
    await page.evaluate(() => {
      window.__timeKey = (target, key, ready) =>
        new Promise((resolve) => {
          const started = performance.now();
          target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
          const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
          setter.call(target, target.value + key);
          target.dispatchEvent(new Event("input", { bubbles: true }));
          const check = () => {
            if (!ready()) return requestAnimationFrame(check);
            requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - started), 0));
          };
          check();
        });
    });
    const ours = [];
    const bare = [];
    const query = "issue";
    for (let run = 0; run < runs; run++) {
      await page.keyboard.press("Control+KeyK");
      await page.getByRole("dialog", { name: "Command palette" }).getByRole("combobox").waitFor();
      for (let i = 0; i < query.length; i++) {
        const typed = query.slice(0, i + 1);
        // Words this common match far more than 50 issues: every keystroke paints 50 rows.
        const ms = await page.evaluate(
          ([key, expected]) => {
            const input = document.querySelector('[role="dialog"] input');
            return window.__timeKey(input, key, () => {
              const rows = document.querySelectorAll('[role="dialog"] [data-issue-id]');
              return input.value === expected && rows.length === 50 && rows[0].querySelector("mark")?.textContent?.length >= 1;
            });
          },
          [query[i], typed],
        );
        ours.push(ms);
        await page.waitForTimeout(250); // let the semantic half settle before the next keystroke
      }
      await page.keyboard.press("Escape");
      const ms = await page.evaluate(async (text) => {
        const input = document.createElement("input");
        document.body.append(input);
        input.focus();
        const times = [];
        for (const key of text) times.push(await window.__timeKey(input, key, () => true));
        input.remove();
        return times;
      }, query);
      bare.push(...ms);
    }
    report(`browser: keystroke to painted results, 50 rows, ${issueCount} issues (median)`, median(ours), median(bare), "bare text field");
    report("browser: keystroke to painted results (worst)", Math.max(...ours), Math.max(...bare), "bare text field");
    console.log("goal: keystroke to painted results < 50 ms");
  } finally {
    await context.close();
    host.child.kill("SIGTERM");
    await new Promise((resolve) => host.child.once("exit", resolve));
    rmSync(base, { recursive: true, force: true });
  }
}

const search = await loadSearchModules();
nodeBench(search);
if (withBrowser) await browserBench();
