// Resident memory and threads of quarn-dashboard-host over repeated `list_issues` of one project of
// 2,000 issues (the tracker double as `qn`), against a baseline host in the same run. Each host
// starts on its own fresh HOME; the figures are read from /proc/PID/status (VmRSS, VmHWM,
// Threads): once the host is up and idle, then after the calls 1, 10, 40 and 100. The two hosts
// take turns, three rounds.
//
//   node bench/host_memory.mjs [--host build/quarn-dashboard-host] [--baseline BIN] [--calls 100]
//                              [--issues 2000] [--rounds 3] [--arena-max N] [--baseline-arena-max N]
//
// --arena-max N runs the host with the allocator's arena limit set through GLIBC_TUNABLES (the
// same setting mallopt(M_ARENA_MAX, N) makes at start), for hosts built without that call.
// Without --baseline both runs use the same binary, so the difference is the arena setting alone.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..");

function option(name, fallback) {
  const index = process.argv.indexOf(`--${name}`);
  return index >= 0 ? process.argv[index + 1] : fallback;
}
const ours = path.resolve(option("host", path.join(root, "build", "quarn-dashboard-host")));
const baseline = path.resolve(option("baseline", ours));
const calls = Number(option("calls", "100"));
const issueCount = Number(option("issues", "2000"));
const rounds = Number(option("rounds", "3"));
const arenaMax = option("arena-max", null);
const baselineArenaMax = option("baseline-arena-max", null);
const checkpoints = [1, 10, 40, 100].filter((n) => n <= calls);

function makeIssues(count) {
  const types = ["task", "bug", "feature", "chore"];
  const issues = [];
  for (let n = 1; n <= count; n++) {
    issues.push({
      id: `qd-${n}`,
      title: `Issue ${n}: tidy up the ${types[n % 4]} pipeline for module ${n % 37}`,
      description: `The ${types[n % 4]} of module ${n % 37} needs work. `.repeat(6),
      status: n % 3 === 0 ? "closed" : "open",
      priority: n % 5,
      issue_type: types[n % 4],
      created_at: "2024-01-01T00:00:00Z",
      updated_at: "2024-02-01T00:00:00Z",
    });
  }
  return issues;
}

function status(pid) {
  const text = readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(text)[1]);
  return { rss: field("VmRSS") / 1024, hwm: field("VmHWM") / 1024, threads: field("Threads") };
}

async function measure(binary, arena) {
  const work = mkdtempSync(path.join(tmpdir(), "quarn-bench-memory-"));
  const home = path.join(work, "home");
  const projectDir = path.join(work, "dev", "big-project");
  const dataDir = path.join(home, ".local", "share", "com.kolvane.quarn");
  mkdirSync(path.join(projectDir, ".quarn"), { recursive: true });
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(path.join(projectDir, ".quarn", "double-issues.json"), JSON.stringify({ prefix: "qd", issues: makeIssues(issueCount) }));
  writeFileSync(
    path.join(dataDir, "state.json"),
    JSON.stringify({ dev_root: path.dirname(projectDir), projects: [{ name: "big-project", path: projectDir }] }),
  );
  const env = { ...process.env, HOME: home, PATH: `${path.join(root, "tests", "fixtures")}:${process.env.PATH}` };
  delete env.XDG_DATA_HOME;
  delete env.GLIBC_TUNABLES;
  if (arena) env.GLIBC_TUNABLES = `glibc.malloc.arena_max=${arena}`;

  const child = spawn(binary, ["--port", "0", "--model-hub", "http://127.0.0.1:9"], { env, stdio: ["ignore", "pipe", "pipe"] });
  child.stderr.resume();
  const lines = createInterface({ input: child.stdout });
  const url = new URL(
    await new Promise((resolve, reject) => {
      child.once("error", reject);
      child.once("exit", (code) => reject(new Error(`host exited (${code})`)));
      lines.once("line", resolve);
    }),
  );
  lines.on("line", () => {});
  const token = url.searchParams.get("token");
  const call = async (cmd, args) => {
    const response = await fetch(`${url.origin}/ipc`, {
      method: "POST",
      headers: { "content-type": "application/json", "x-token": token },
      body: JSON.stringify({ cmd, args }),
    });
    const answer = await response.json();
    if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
    return answer.value;
  };
  try {
    // Up, and past the embedding warm-up (which fails at once: the model hub is a closed port).
    await call("get_app_state", {});
    await new Promise((resolve) => setTimeout(resolve, 500));
    const idle = status(child.pid);
    const seen = {};
    for (let n = 1; n <= calls; n++) {
      const cache = await call("list_issues", { projectPath: projectDir });
      if (n === 1 && cache.issues.length !== issueCount) throw new Error(`list_issues gave ${cache.issues.length} issues`);
      if (checkpoints.includes(n)) seen[n] = status(child.pid);
    }
    return { idle, seen };
  } finally {
    child.kill("SIGTERM");
    await new Promise((resolve) => child.once("exit", resolve));
    rmSync(work, { recursive: true, force: true });
  }
}

const mb = (value) => `${value.toFixed(1)} MB`;
function report(label, { idle, seen }) {
  const last = seen[checkpoints[checkpoints.length - 1]];
  const from = seen[checkpoints[Math.min(1, checkpoints.length - 1)]];
  console.log(
    `  ${label}: idle ${idle.threads} threads, ${mb(idle.rss)}; after ` +
      checkpoints.map((n) => `${n}: ${mb(seen[n].rss)}`).join(", ") +
      `; peak ${mb(last.hwm)}, ${last.threads} threads; growth from call ${checkpoints[Math.min(1, checkpoints.length - 1)]} ` +
      `to ${checkpoints[checkpoints.length - 1]}: ${((last.rss / from.rss - 1) * 100).toFixed(1)} %`,
  );
  return last.rss;
}

console.log(`list_issues of ${issueCount} issues, ${calls} calls; ours ${ours}${arenaMax ? ` (arena_max ${arenaMax})` : ""}, ` +
  `baseline ${baseline}${baselineArenaMax ? ` (arena_max ${baselineArenaMax})` : ""}`);
for (let round = 1; round <= rounds; round++) {
  console.log(`round ${round}`);
  const runs = round % 2 ? ["baseline", "ours"] : ["ours", "baseline"];
  const last = {};
  for (const which of runs) {
    const result = which === "ours" ? await measure(ours, arenaMax) : await measure(baseline, baselineArenaMax);
    last[which] = report(which.padEnd(8), result);
  }
  console.log(`  resident after the last call, ours / baseline = ${(last.ours / last.baseline).toFixed(2)}`);
}
