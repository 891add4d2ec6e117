// Board rendering in a real browser: a project of 2,000 issues (the tracker double as `qn`) served by
// quarn-dashboard-host, opened in Debian's headless chromium. Measures the time from navigation to
// the board drawn with all its cards, and the frame times (requestAnimationFrame deltas) while a
// card is dragged from Ready to In Progress with the real pointer.
//
//   node bench/board_render.mjs [--host build/quarn-dashboard-host] [--issues 2000] [--runs 3] [--idle] [--profile]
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
// --idle: the same pointer path without pressing, to see the frame times the page has anyway.
const idle = process.argv.includes("--idle");
// --profile: print where the page's script spent its time during each drag (for a build without minification).
const profileDrag = process.argv.includes("--profile");

// 60% open (one in twenty of them waiting on another open issue), 10% in progress, 30% closed.
function makeIssues(count) {
  const types = ["task", "bug", "feature", "chore"];
  const issues = [];
  for (let n = 1; n <= count; n++) {
    const share = n / count;
    const status = share <= 0.6 ? "open" : share <= 0.7 ? "in_progress" : "closed";
    const issue = {
      id: `qd-${n}`,
      title: `Issue ${n}: tidy up the ${types[n % 4]} pipeline for module ${n % 37}`,
      status,
      priority: n % 5,
      issue_type: types[n % 4],
      created_at: "2024-01-01T00:00:00Z",
    };
    if (status === "closed") issue.closed_at = new Date(Date.UTC(2024, 1, 1) + n * 60_000).toISOString();
    if (status === "open" && n % 20 === 0) issue.dependencies = [{ depends_on_id: `qd-${n - 1}`, type: "blocks" }];
    issues.push(issue);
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
  const browserProfile = path.join(work, "chromium");
  const context = await chromium.launchPersistentContext(browserProfile, {
    executablePath: process.env.QUARN_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1440, height: 900 },
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
  try {
    const page = await context.newPage();
    await page.goto(host.url);
    const projectUrl = `${host.origin}/project?path=${encodeURIComponent(projectDir)}`;
    const expectedReady = issues.filter((issue) => issue.status === "open" && !issue.dependencies).length;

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

    // Drag the first Ready card across to In Progress and back towards Ready, one pointer move per
    // frame, while the page records every frame's delta.
    const dragFrames = [];
    for (let run = 0; run < runs; run++) {
      await drawn();
      const from = await page.locator('[data-column="ready"] [data-card-id]').first().boundingBox();
      const to = await page.locator('[data-column="in_progress"]').boundingBox();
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
      const x0 = from.x + from.width / 2;
      const y0 = from.y + from.height / 2;
      await page.mouse.move(x0, y0);
      const cdp = profileDrag ? await page.context().newCDPSession(page) : null;
      if (cdp) {
        await cdp.send("Profiler.enable");
        await cdp.send("Profiler.start");
      }
      if (!idle) await page.mouse.down();
      const steps = 120;
      for (let step = 1; step <= steps; step++) {
        const t = step <= steps / 2 ? step / (steps / 2) : 2 - step / (steps / 2);
        await page.mouse.move(x0 + (to.x + to.width / 2 - x0) * t, y0 + 200 * t);
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
      }
      if (!idle) {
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
      dragFrames.push(...frames);
    }

    const frame = stats(dragFrames);
    const slow = dragFrames.filter((delta) => delta > 1000 / 60 + 4).length;
    console.log(`board of ${issueCount} issues (${expectedReady} in Ready), headless chromium`);
    console.log(`  first open, cache refreshed from qn:   ${fmt(first)}`);
    console.log(`  later opens (${runs}), drawn from cache: ${later.map(fmt).join(", ")}`);
    console.log(
      `  frame time while ${idle ? "moving the pointer without a drag" : "dragging"} (${frame.n} frames): mean ${fmt(frame.mean)}, p50 ${fmt(frame.p50)}, ` +
        `p95 ${fmt(frame.p95)}, max ${fmt(frame.max)}; ${slow} frames over 20.7 ms; ` +
        `${(1000 / frame.mean).toFixed(1)} fps`,
    );
  } finally {
    await context.close();
    host.child.kill("SIGTERM");
    await new Promise((resolve) => host.child.once("exit", resolve));
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
