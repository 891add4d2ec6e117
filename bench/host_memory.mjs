// Resident memory and threads of quarn-dashboard-host over repeated `list_issues` of one project of
// 2,000 issues (the tracker double as `qn`), with the issues changing between the calls as they do
// in real use: before each call a tenth of them get a new title and a description of another
// length, so that every call stores a new cache and makes its texts again.
//
// Floor: a fresh host on the same final issues, after one `list_issues`: the memory of holding
// exactly the data that ours holds after its last call, without the calls before it. Ours over
// the floor is what the repeated calls leave behind (growth of the heap, texts kept, threads).
// Each host starts on its own fresh HOME; the figures are read from /proc/PID/status (VmRSS, VmHWM,
// Threads): for ours once the host is up and idle, then after the calls 1, 10, 40 and 100; for the
// floor after its one call. The two take turns at going first, three rounds.
//
//   node bench/host_memory.mjs [--host build/quarn-dashboard-host] [--calls 100] [--issues 2000]
//                              [--rounds 3] [--arena-max N]
//
// --arena-max N runs both hosts with the allocator's arena limit set through GLIBC_TUNABLES.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..");

function option(name, fallback) {
  const index = process.argv.indexOf(`--${name}`);
  return index >= 0 ? process.argv[index + 1] : fallback;
}
const host = path.resolve(option("host", path.join(root, "build", "quarn-dashboard-host")));
const calls = Number(option("calls", "100"));
const issueCount = Number(option("issues", "2000"));
const rounds = Number(option("rounds", "3"));
const arenaMax = option("arena-max", null);
const checkpoints = [1, 10, 40, 100].filter((n) => n <= calls);

// The issues as the tracker holds them before call `version` (1 to calls): a tenth of them, a
// different tenth each time, changed by every call.
function makeIssues(count, version) {
  const types = ["task", "bug", "feature", "chore"];
  const issues = [];
  for (let n = 1; n <= count; n++) {
    // The last call that changed this issue, up to `version`.
    const changed = version - ((version - n) % 10 + 10) % 10;
    const revision = changed >= 1 ? changed : 0;
    issues.push({
      id: `qd-${n}`,
      title: `Issue ${n}: tidy up the ${types[n % 4]} pipeline for module ${n % 37} (revision ${revision})`,
      description: `The ${types[n % 4]} of module ${n % 37} needs work. `.repeat(3 + ((n + revision) % 7)),
      status: n % 3 === 0 ? "closed" : "open",
      priority: n % 5,
      issue_type: types[n % 4],
      created_at: "2024-01-01T00:00:00Z",
      updated_at: `2024-02-01T00:00:${String(revision % 60).padStart(2, "0")}Z`,
    });
  }
  return issues;
}

function status(pid) {
  const text = readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(text)[1]);
  return { rss: field("VmRSS") / 1024, hwm: field("VmHWM") / 1024, threads: field("Threads") };
}

// Starts a host on a fresh HOME whose project holds the issues of `firstVersion`; `calls` list_issues,
// the issues changed to the next version before each; the status at each checkpoint (and the last).
async function measure(firstVersion, lastVersion) {
  const work = mkdtempSync(path.join(tmpdir(), "quarn-bench-memory-"));
  const home = path.join(work, "home");
  const projectDir = path.join(work, "dev", "big-project");
  const dataDir = path.join(home, ".local", "share", "com.kolvane.quarn");
  const issuesFile = path.join(projectDir, ".quarn", "double-issues.json");
  mkdirSync(path.join(projectDir, ".quarn"), { recursive: true });
  mkdirSync(dataDir, { recursive: true });
  const writeVersion = (v) => writeFileSync(issuesFile, JSON.stringify({ prefix: "qd", issues: makeIssues(issueCount, v) }));
  writeVersion(firstVersion);
  writeFileSync(
    path.join(dataDir, "state.json"),
    JSON.stringify({ dev_root: path.dirname(projectDir), projects: [{ name: "big-project", path: projectDir }] }),
  );
  const env = { ...process.env, HOME: home, PATH: `${path.join(root, "tests", "fixtures")}:${process.env.PATH}` };
  delete env.XDG_DATA_HOME;
  delete env.GLIBC_TUNABLES;
  if (arenaMax) env.GLIBC_TUNABLES = `glibc.malloc.arena_max=${arenaMax}`;

  const child = spawn(host, ["--port", "0", "--model-hub", "http://127.0.0.1:9"], { env, stdio: ["ignore", "pipe", "pipe"] });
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
    for (let v = firstVersion; v <= lastVersion; v++) {
      if (v > firstVersion) writeVersion(v);
      const cache = await call("list_issues", { projectPath: projectDir });
      if (cache.issues.length !== issueCount) throw new Error(`list_issues gave ${cache.issues.length} issues`);
      const changed = cache.issues.find((issue) => issue.id === `qd-${((v - 1) % 10) + 1}`);
      if (v >= 1 && !changed.title.endsWith(`(revision ${v})`)) throw new Error(`call ${v} did not see the changed issues`);
      const n = v - firstVersion + 1;
      if (checkpoints.includes(n) || v === lastVersion) seen[n] = status(child.pid);
    }
    return { idle, seen };
  } finally {
    child.kill("SIGTERM");
    await new Promise((resolve) => child.once("exit", resolve));
    rmSync(work, { recursive: true, force: true });
  }
}

const mb = (value) => `${value.toFixed(1)} MB`;
const load = () => loadavg().map((x) => x.toFixed(2)).join(" ");

console.log(
  `list_issues of ${issueCount} issues, ${calls} calls, a tenth of the issues changed before each; host ${host}` +
    `${arenaMax ? ` (arena_max ${arenaMax})` : ""}; load ${load()}`,
);
const ratios = [];
for (let round = 1; round <= rounds; round++) {
  console.log(`round ${round} (load ${load()})`);
  const order = round % 2 ? ["floor", "ours"] : ["ours", "floor"];
  const last = {};
  for (const which of order) {
    if (which === "ours") {
      const { idle, seen } = await measure(1, calls);
      const end = seen[calls];
      console.log(
        `  ours:  idle ${idle.threads} threads, ${mb(idle.rss)}; after ` +
          checkpoints.map((n) => `${n}: ${mb(seen[n].rss)}`).join(", ") +
          `; peak ${mb(end.hwm)}, ${end.threads} threads`,
      );
      last.ours = end;
    } else {
      const { seen } = await measure(calls, calls);
      const end = seen[1];
      console.log(`  floor: one call on the same final issues: ${mb(end.rss)}, peak ${mb(end.hwm)}, ${end.threads} threads`);
      last.floor = end;
    }
  }
  ratios.push(last.ours.rss / last.floor.rss);
  console.log(
    `  resident after the last call, ours / floor = ${ratios.at(-1).toFixed(2)}; peak ours / floor = ` +
      `${(last.ours.hwm / last.floor.hwm).toFixed(2)}; threads ${last.ours.threads} / ${last.floor.threads}`,
  );
}
ratios.sort((a, b) => a - b);
console.log(`median resident ours / floor over ${rounds} rounds: ${ratios[Math.floor(rounds / 2)].toFixed(2)}; load ${load()}`);
