// What the desktop benchmarks share: a private Xvfb display, a clean environment with a fresh HOME,
// starting a program in a process group of its own and ending that group, the reports of a page
// driven through the application's test hooks (lines "test-report JSON" on standard error), and the
// proportional set size of a process and everything it started.
import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { loadavg } from "node:os";
import { createInterface } from "node:readline";

export const APP_ID = "com.kolvane.quarn";

export const load = () => loadavg().map((v) => v.toFixed(2)).join(" ");

export function option(name, fallback) {
  const index = process.argv.indexOf(`--${name}`);
  return index >= 0 ? process.argv[index + 1] : fallback;
}

export function median(values) {
  const sorted = values.filter((v) => v !== undefined && !Number.isNaN(v)).sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor((sorted.length - 1) / 2)] : undefined;
}

// Without -noreset the server resets whenever its last client leaves, and the next program to
// connect waits while it compiles its keymap again (about 100 ms of GTK's start), which no program
// started into a desktop session waits for.
export function startXvfb() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    xvfb.stdio[3].once("data", (data) => resolve({ xvfb, display: `:${String(data).trim()}` }));
    xvfb.once("exit", () => reject(new Error("Xvfb ended before it reported a display")));
  });
}

export function environment(home, display, extra = {}) {
  const env = { ...process.env, HOME: home, DISPLAY: display, GDK_BACKEND: "x11", NO_AT_BRIDGE: "1", ...extra };
  for (const key of ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"])
    delete env[key];
  return env;
}

// Starts `binary` in a process group of its own (the WebKit processes it starts join it) and
// collects the page's reports and the start-up trace's marks from its standard error.
export function launch(binary, args, env) {
  const child = spawn(binary, args, { env, stdio: ["ignore", "ignore", "pipe"], detached: true });
  const reports = [];
  const marks = [];
  const waiters = new Set();
  const wake = () => {
    for (const w of [...waiters]) w();
  };
  createInterface({ input: child.stderr }).on("line", (line) => {
    if (line.startsWith("test-report ")) {
      reports.push(JSON.parse(line.slice("test-report ".length)));
      wake();
    } else if (line.startsWith("startup-trace ")) {
      marks.push(line);
      wake();
    }
  });
  let ended = null;
  child.once("exit", (code, signal) => {
    ended = code ?? signal;
    wake();
  });
  // Resolves with the first report that `match` accepts (a report {step: "error"} fails it).
  const report = (match, timeoutMs = 120000) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => finish(new Error(`no such report within ${timeoutMs} ms`)), timeoutMs);
      const look = () => {
        const failed = reports.find((r) => r.step === "error");
        if (failed) return finish(new Error(`the page failed: ${failed.error}`));
        const found = reports.find(match);
        if (found) return finish(null, found);
        if (ended !== null) return finish(new Error(`${binary} ended (${ended})`));
      };
      const finish = (error, value) => {
        clearTimeout(timer);
        waiters.delete(look);
        if (error) reject(error);
        else resolve(value);
      };
      waiters.add(look);
      look();
    });
  return { child, reports, marks, report };
}

export function stopGroup(child) {
  try {
    process.kill(-child.pid, "SIGTERM");
  } catch {}
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {}
      resolve();
    }, 3000);
    const done = () => {
      clearTimeout(timer);
      setTimeout(resolve, 200); // let the web and network processes notice and leave
    };
    if (child.exitCode !== null || child.signalCode !== null) done();
    else child.once("exit", done);
  });
}

// --- memory -----------------------------------------------------------------------------------------

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return undefined;
  }
}

// `pid` and every process below it.
export function processTree(pid) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const parent = parentOf(Number(entry));
    if (parent !== undefined) parents.set(Number(entry), parent);
  }
  const tree = [pid];
  for (let changed = true; changed; ) {
    changed = false;
    for (const [child, parent] of parents) {
      if (tree.includes(parent) && !tree.includes(child)) {
        tree.push(child);
        changed = true;
      }
    }
  }
  return tree;
}

// The sum of `fields` of /proc/PID/smaps_rollup for one process in kB, and its name.
function rollupOf(pid, fields) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    let kb = 0;
    for (const field of fields) kb += Number(new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(rollup)?.[1] ?? 0);
    const name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    return { pid, name, kb };
  } catch {
    return { pid, name: "?", kb: 0 }; // the process ended meanwhile
  }
}

// The memory of `pid` and everything below it, in MB, by process name (helpers such as bwrap and
// xdg-dbus-proxy included), and in total: the proportional set size by default, else the sum of
// the smaps_rollup `fields` given.
export function treeMemory(pid, fields = ["Pss"]) {
  const byName = {};
  let total = 0;
  for (const p of processTree(pid).map((child) => rollupOf(child, fields))) {
    byName[p.name] = (byName[p.name] ?? 0) + p.kb / 1024;
    total += p.kb / 1024;
  }
  return { total, byName };
}
