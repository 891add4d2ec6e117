// Board rendering in a real browser: a project of 2,000 open issues, all in Ready (the tracker
// double as `qn`), served by quarn-dashboard-host and opened in Debian's headless chromium. Measures
// the time from navigation to the board drawn, and the frame times (requestAnimationFrame deltas)
// while the first card is dragged with the real pointer from the top of Ready to its bottom: down to
// the column's lower edge, auto-scrolling there, a fast fling through the middle, and
// auto-scrolling again until the column's end. The baseline is the same pointer and wheel path
// without pressing the button (the frame times the page has anyway); the two alternate run by run.
//
//   node bench/board_render.mjs [--host build/quarn-dashboard-host] [--issues 2000] [--runs 3] [--profile]
//
// Build the host first (ui: npx vite build; then ninja quarn-dashboard-host).
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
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
const issueCount = Number(option("issues", "2000"));
const runs = Number(option("runs", "3"));
// --profile: print where the page's script spent its time during each drag (for a build without minification).
const profiling = process.argv.includes("--profile");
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
  return { url, origin: new URL(url).origin, child };
}

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = values.reduce((sum, value) => sum + value, 0) / values.length;
  return { n: values.length, mean, p50: pick(0.5), p95: pick(0.95), max: sorted[sorted.length - 1] };
}

const fmt = (ms) => `${ms.toFixed(1)} ms`;

async function main() {
  const work = mkdtempSync(path.join(tmpdir(), "quarn-bench-board-"));
  const home = path.join(work, "home");
  const projectDir = path.join(work, "dev", "big-project");
  const dataDir = path.join(home, ".local", "share", "com.kolvane.quarn");
  mkdirSync(path.join(projectDir, ".quarn"), { recursive: true });
  mkdirSync(dataDir, { recursive: true });
  const issues = makeIssues(issueCount);
  writeFileSync(path.join(projectDir, ".quarn", "double-issues.json"), JSON.stringify({ prefix: "qd", issues }));
  writeFileSync(
    path.join(dataDir, "state.json"),
    JSON.stringify({ dev_root: path.dirname(projectDir), projects: [{ name: "big-project", path: projectDir }] }),
  );
  const env = { ...process.env, HOME: home, PATH: `${path.join(root, "tests", "fixtures")}:${process.env.PATH}` };
  delete env.XDG_DATA_HOME;

  const host = await startHost(home, env);
  const context = await chromium.launchPersistentContext(path.join(work, "chromium"), {
    executablePath: process.env.QUARN_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1440, height: 900 },
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
  try {
    const page = await context.newPage();
    await page.goto(host.url);
    const projectUrl = `${host.origin}/project?path=${encodeURIComponent(projectDir)}`;
    const expectedReady = issues.length;

    const drawn = async () => {
      const start = performance.now();
      await page.goto(projectUrl);
      await page.waitForFunction(
        (count) =>
          document.querySelector('[data-column-count="ready"]')?.textContent === String(count) &&
          document.querySelectorAll('[data-column="ready"] [data-card-id]').length > 0,
        expectedReady,
        { polling: "raf", timeout: 60_000 },
      );
      return performance.now() - start;
    };

    // The first open refreshes the cache from the tracker double (two runs of a Python program
    // over 2,000 issues); later opens draw from the stored cache while the refresh runs.
    const first = await drawn();
    const later = [];
    for (let run = 0; run < runs; run++) later.push(await drawn());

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
      const cdp = profiling ? await page.context().newCDPSession(page) : null;
      if (cdp) {
        await cdp.send("Profiler.enable");
        await cdp.send("Profiler.start");
      }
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
      await hold(holdFrames);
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
      if (cdp) {
        const { profile: taken } = await cdp.send("Profiler.stop");
        const self = new Map();
        const byId = new Map(taken.nodes.map((node) => [node.id, node]));
        const dt = taken.timeDeltas;
        taken.samples.forEach((id, index) => {
          const node = byId.get(id);
          const key = `${node.callFrame.functionName || "(anonymous)"} ${node.callFrame.url.split("/").pop()}:${node.callFrame.lineNumber}`;
          self.set(key, (self.get(key) ?? 0) + (dt[index] ?? 0) / 1000);
        });
        const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 25);
        for (const [key, ms] of top) console.log(`    ${ms.toFixed(1).padStart(8)} ms  ${key}`);
      }
      const frames = await page.evaluate(() => {
        window.__recording = false;
        return window.__frames.slice(1);
      });
      return { frames, reachedEnd: reached.top >= reached.max - 1, reached };
    }

    const dragFrames = [];
    const idleFrames = [];
    let reachedEnd = true;
    const reachedAt = [];
    for (let run = 0; run < runs; run++) {
      idleFrames.push(...(await pass(false)).frames);
      const dragged = await pass(true);
      dragFrames.push(...dragged.frames);
      reachedEnd &&= dragged.reachedEnd;
      reachedAt.push(`${Math.round(dragged.reached.top)} of ${Math.round(dragged.reached.max)} px`);
    }

    const line = (label, values) => {
      const frame = stats(values);
      const slow = values.filter((delta) => delta > 1000 / 60 + 4).length;
      console.log(
        `  ${label} (${frame.n} frames): mean ${fmt(frame.mean)}, p50 ${fmt(frame.p50)}, p95 ${fmt(frame.p95)}, ` +
          `max ${fmt(frame.max)}; ${slow} frames over 20.7 ms; ${(1000 / frame.mean).toFixed(1)} fps`,
      );
      return frame;
    };
    console.log(`board of ${issueCount} issues (${expectedReady} in Ready), headless chromium`);
    console.log(`  first open, cache refreshed from qn:   ${fmt(first)}`);
    console.log(`  later opens (${runs}), drawn from cache: ${later.map(fmt).join(", ")}`);
    const dragged = line("dragging top to bottom", dragFrames);
    const baseline = line("baseline, same path unpressed", idleFrames);
    console.log(`  ratio of mean frame times, drag / baseline: ${(dragged.mean / baseline.mean).toFixed(2)}`);
    console.log(`  the drag reached the column's end: ${reachedEnd ? "yes" : "no"} (${reachedAt.join(", ")})`);
    console.log(`  goal: mean <= 16.7 ms, p95 < 20 ms, drawn < 1000 ms`);
  } finally {
    await context.close();
    host.child.kill("SIGTERM");
    await new Promise((resolve) => host.child.once("exit", resolve));
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
