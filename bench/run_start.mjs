// `scripts/run` with nothing changed, from the command to the window and its first page painted,
// against the same executable started directly (the window's own start), under Xvfb, measured in
// the same run: the two take turns, three rounds by default. The difference is what the rebuild
// check costs; each round also times that check alone (`scripts/build quarn-dashboard`, which is
// what scripts/run does before it starts the executable).
//
//   node bench/run_start.mjs [--rounds 3]
//
// Build once first (scripts/build quarn-dashboard, or scripts/run): a round that finds something
// to rebuild says so and measures that build instead.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { environment, load, median, option, startXvfb, stopGroup } from "./desktop_harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..");
const run = path.join(root, "scripts", "run");
const build = path.join(root, "scripts", "build");
const app = path.join(root, "build", "quarn-dashboard");

const rounds = Number(option("rounds", "3"));
const WAIT_MS = 120000;

/**
 * Runs `command` with a fresh HOME until the page reports its content painted; gives the ms from
 * the spawn to the window shown and to that paint, and whether the command printed build steps.
 */
async function timeStart(command, display) {
  const home = mkdtempSync(path.join(tmpdir(), "quarn-bench-run-"));
  const started = process.hrtime.bigint();
  const child = spawn(command, ["--startup-trace", "--model-hub", "http://127.0.0.1:9"], {
    env: environment(home, display),
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  let built = false;
  createInterface({ input: child.stdout }).on("line", (line) => {
    // ninja prints "no work to do" when nothing is built, and a step count when it builds.
    if (/^\[\d+\/\d+\] (?!Re-checking globbed)/.test(line) || line.startsWith("build: ")) built = true;
  });
  const seen = {};
  const done = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${path.basename(command)}: no page painted within ${WAIT_MS} ms`)), WAIT_MS);
    createInterface({ input: child.stderr }).on("line", (line) => {
      const m = /^startup-trace (\d+) (\S+)(?: (.*))?$/.exec(line);
      if (!m) return;
      const at = Number(BigInt(m[1]) * 1000n - started) / 1e6;
      let name = m[2];
      if (name === "page") name = JSON.parse(m[3]).mark;
      seen[name] ??= at;
      if (name === "page:content-painted") {
        clearTimeout(timer);
        resolve();
      }
    });
    child.once("exit", (code, signal) => reject(new Error(`${path.basename(command)} ended (${code ?? signal}) before its page painted`)));
  });
  try {
    await done;
  } finally {
    await stopGroup(child);
    rmSync(home, { recursive: true, force: true });
  }
  return { window: seen["window-shown"], painted: seen["page:content-painted"], built };
}

/** The rebuild check alone: `scripts/build quarn-dashboard` with nothing changed. */
function timeCheck() {
  const started = process.hrtime.bigint();
  const result = spawnSync(build, ["quarn-dashboard"], { encoding: "utf8" });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  if (result.status !== 0) throw new Error(`scripts/build failed: ${result.stderr}`);
  const built = result.stdout.split("\n").some((line) => /^\[\d+\/\d+\] (?!Re-checking globbed)/.test(line) || line.startsWith("build: "));
  return { ms, built };
}

const ms = (v) => (v === undefined ? "     -" : v.toFixed(0).padStart(6));

async function main() {
  const { xvfb, display } = await startXvfb();
  try {
    console.log(`load before: ${load()}`);
    const rows = { ours: [], baseline: [], check: [] };
    for (let r = 1; r <= rounds; r++) {
      const check = timeCheck();
      const ours = await timeStart(run, display);
      const baseline = await timeStart(app, display);
      rows.check.push(check.ms);
      rows.ours.push(ours);
      rows.baseline.push(baseline);
      const note = check.built || ours.built ? "  (something was rebuilt in this round)" : "";
      console.log(
        `round ${r}: rebuild check ${ms(check.ms)} ms | scripts/run: window ${ms(ours.window)} ms, page ${ms(ours.painted)} ms | executable alone: window ${ms(baseline.window)} ms, page ${ms(baseline.painted)} ms${note}`,
      );
    }
    const ours = median(rows.ours.map((row) => row.painted));
    const baseline = median(rows.baseline.map((row) => row.painted));
    const oursWindow = median(rows.ours.map((row) => row.window));
    const baselineWindow = median(rows.baseline.map((row) => row.window));
    console.log(`\nmedians over ${rounds} rounds (ms from the command to the page painted):`);
    console.log(`  ours, scripts/run with nothing changed: ${ms(ours)}   (window shown ${ms(oursWindow)})`);
    console.log(`  baseline, the executable started directly: ${ms(baseline)}   (window shown ${ms(baselineWindow)})`);
    console.log(`  ratio ours / baseline: ${(ours / baseline).toFixed(2)}; difference ${ms(ours - baseline)} ms`);
    console.log(`  rebuild check alone (scripts/build quarn-dashboard): ${ms(median(rows.check))} ms`);
    console.log(`load after: ${load()}`);
  } finally {
    xvfb.kill();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
