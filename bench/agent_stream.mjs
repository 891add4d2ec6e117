// An agent reply streamed into a long conversation: the sidecar double writes assistant deltas at
// a fixed rate through quarn-dashboard-host; this script reads them from GET /events and folds each
// into a conversation that already holds 5,000 messages with the chat's own reducer. It reports
// the deltas lost (by their sequence numbers), the reducer's time per delta, and the save times of
// the finished conversation: whole (as a page saves a conversation it did not load a revision of)
// and as the tail a page sends after the turn (the question and the reply, over the stored
// history). The baseline is the same delta folded, interleaved, into an empty conversation
// (reducer) and the same turn saved without the history (save). bench/chat_save.mjs times the
// chat's own save code.
//
//   node bench/agent_stream.mjs [--host build/quarn-dashboard-host] [--rate 50] [--seconds 30]
//                               [--history 5000] [--saves 5]
//
// Build the host first (ui: npx vite build; then ninja quarn-dashboard-host).
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chatHistory } from "./chat_fixtures.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..");
const require = createRequire(path.join(root, "ui", "package.json"));
const { build } = require("rolldown");

function option(name, fallback) {
  const index = process.argv.indexOf(`--${name}`);
  return index >= 0 ? process.argv[index + 1] : fallback;
}
const hostBinary = path.resolve(option("host", process.env.QUARN_HOST_BIN ?? path.join(root, "build", "quarn-dashboard-host")));
const rate = Number(option("rate", "50"));
const seconds = Number(option("seconds", "30"));
const historySize = Number(option("history", "5000"));
const saves = Number(option("saves", "5"));
const deltaCount = rate * seconds;

/** The chat's reducer and storage normalisation, bundled from the interface's sources. */
async function loadChatModules(work) {
  const entry = path.join(work, "entry.ts");
  const feature = path.join(root, "ui", "src", "features", "agent-chat");
  writeFileSync(
    entry,
    `export { agentReducer } from ${JSON.stringify(path.join(feature, "agent-reducer.ts"))};\n` +
      `export { normaliseMessages } from ${JSON.stringify(path.join(feature, "stored-messages.ts"))};\n`,
  );
  const file = path.join(work, "chat.mjs");
  await build({ input: entry, output: { file, format: "esm" }, logLevel: "silent" });
  return import(pathToFileURL(file).href);
}

async function startHost(binary, env) {
  const child = spawn(binary, ["--port", "0", "--model-hub", "http://127.0.0.1:9"], { env, stdio: ["ignore", "pipe", "pipe"] });
  child.stderr.resume();
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`host exited (${code})`)));
    lines.once("line", resolve);
  });
  lines.on("line", () => {});
  const parsed = new URL(url);
  return { origin: parsed.origin, token: parsed.searchParams.get("token"), child };
}

async function ipc(host, cmd, args) {
  const response = await fetch(`${host.origin}/ipc`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Token": host.token },
    body: JSON.stringify({ cmd, args }),
  });
  const body = await response.json();
  if (!body.ok) throw new Error(`${cmd}: ${body.error}`);
  return body.value;
}

/** Calls `onEvent` for every event of GET /events until `signal` aborts. */
async function readEvents(host, onEvent, signal, onOpen) {
  const response = await fetch(`${host.origin}/events`, { headers: { "X-Token": host.token }, signal });
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = "";
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      buffer += decoder.decode(value, { stream: true });
      let end;
      while ((end = buffer.indexOf("\n\n")) >= 0) {
        const block = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        if (block === ": connected") onOpen();
        const data = block
          .split("\n")
          .filter((line) => line.startsWith("data:"))
          .map((line) => line.slice(5).replace(/^ /, ""));
        if (data.length > 0) onEvent(JSON.parse(data.join("\n")));
      }
    }
  } catch (error) {
    if (!signal.aborted) throw error;
  }
}

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = values.reduce((sum, value) => sum + value, 0) / values.length;
  return { n: values.length, mean, p50: pick(0.5), p99: pick(0.99), max: sorted[sorted.length - 1] };
}

const ms = (value) => `${value.toFixed(3)} ms`;

async function main() {
  const work = mkdtempSync(path.join(tmpdir(), "quarn-bench-agent-"));
  const { agentReducer, normaliseMessages } = await loadChatModules(work);

  const bin = path.join(work, "bin");
  mkdirSync(bin);
  copyFileSync(hostBinary, path.join(bin, "quarn-dashboard-host"));
  copyFileSync(path.join(root, "tests", "fixtures", "agent-sidecar"), path.join(bin, "agent-sidecar"));
  chmodSync(path.join(bin, "agent-sidecar"), 0o755);
  const home = path.join(work, "home");
  const project = path.join(work, "project");
  mkdirSync(path.join(home, ".local", "share"), { recursive: true });
  mkdirSync(project);
  writeFileSync(
    path.join(project, "agent-sidecar.scenario.json"),
    JSON.stringify([
      { read: 1 },
      { wait: { type: "user_message" } },
      { deltas: { count: deltaCount, rate, text: "word " } },
      { result: { totalCostUsd: 0.01 } },
    ]),
  );
  const env = { ...process.env, HOME: home };
  delete env.XDG_DATA_HOME;
  const host = await startHost(path.join(bin, "quarn-dashboard-host"), env);

  const send = { type: "send", userId: `m${historySize + 10}`, replyId: `m${historySize + 11}`, text: "go", at: Date.now() };
  let long = agentReducer({ phase: "ready", messages: chatHistory(historySize), cost: null, init: null, error: null }, send);
  let empty = agentReducer({ phase: "idle", messages: [], cost: null, init: null, error: null }, send);
  const ours = [];
  const baseline = [];
  const latency = [];
  const seen = new Set();
  let finished;
  const done = new Promise((resolve) => (finished = resolve));
  const controller = new AbortController();
  let opened;
  const open = new Promise((resolve) => (opened = resolve));

  const streaming = readEvents(
    host,
    ({ event, payload }) => {
      if (!String(event).startsWith("agent://")) return;
      const line = JSON.parse(payload);
      if (line.type === "assistant_delta") {
        seen.add(line.seq);
        latency.push(Date.now() - line.sentAt);
        const action = { type: "event", event: line, at: Date.now() };
        // Interleaved: ours and the baseline alternate which goes first.
        const order = line.seq % 2 === 0 ? ["long", "empty"] : ["empty", "long"];
        for (const which of order) {
          const start = performance.now();
          if (which === "long") long = agentReducer(long, action);
          else empty = agentReducer(empty, action);
          (which === "long" ? ours : baseline).push(performance.now() - start);
        }
      } else if (line.type === "result" || line.type === "terminated") {
        const action = { type: "event", event: line, at: Date.now() };
        long = agentReducer(long, action);
        empty = agentReducer(empty, action);
        finished();
      }
    },
    controller.signal,
    () => opened(),
  );
  await open;
  const sessionId = await ipc(host, "agent_start", { projectPath: project, resume: null, issueContext: null });
  await ipc(host, "agent_send", { sessionId, command: { type: "user_message", text: "go" } });
  await done;

  const record = (messages) => ({ sdkSessionId: "sdk-bench", cost: 0.01, messages: normaliseMessages(messages), updatedAt: Date.now() });
  const longRecord = record(long.messages);
  const shortRecord = record(empty.messages);
  const saveTimes = { long: [], short: [], longTail: [], shortTail: [] };
  const records = { long: longRecord, short: shortRecord };
  // Tails first, each turn over the save before it, as a chat saves turn after turn: the history
  // as stored before the turn, named by a revision as the chat names its saves, then the turn.
  const stored = {};
  for (const [which, session] of Object.entries(records)) {
    const messages = session.messages.slice(0, -2);
    await ipc(host, "save_agent_session", { scopeKey: `project:${project}:${which}:tail`, session: { ...session, messages }, revision: `${which}-0` });
    stored[which] = { count: messages.length, revision: `${which}-0` };
  }
  for (let i = 1; i <= saves; i += 1) {
    for (const which of i % 2 === 0 ? ["long", "short"] : ["short", "long"]) {
      const turn = { ...records[which], messages: records[which].messages.slice(-2) };
      const base = { messageCount: stored[which].count, revision: stored[which].revision };
      const revision = `${which}-${i}`;
      const start = performance.now();
      await ipc(host, "save_agent_session", { scopeKey: `project:${project}:${which}:tail`, base, keep: base.messageCount, revision, session: turn });
      saveTimes[`${which}Tail`].push(performance.now() - start);
      stored[which] = { count: base.messageCount + 2, revision };
    }
  }
  for (let i = 0; i < saves; i += 1) {
    for (const which of i % 2 === 0 ? ["long", "short"] : ["short", "long"]) {
      const start = performance.now();
      await ipc(host, "save_agent_session", { scopeKey: `project:${project}:${which}`, session: records[which] });
      saveTimes[which].push(performance.now() - start);
    }
  }

  await ipc(host, "agent_shutdown", { sessionId });
  controller.abort();
  await streaming;
  host.child.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });

  if (process.env.AGENT_BENCH_SLOW) console.log("slow samples (index:ms):", ours.map((v, i) => [i, v]).filter(([, v]) => v > 1).map(([i, v]) => `${i}:${v.toFixed(1)}`).join(" "));
  const lost = deltaCount - seen.size;
  const reducer = stats(ours);
  const reducerBase = stats(baseline);
  const save = stats(saveTimes.long);
  const saveBase = stats(saveTimes.short);
  const tail = stats(saveTimes.longTail);
  const tailBase = stats(saveTimes.shortTail);
  const reply = long.messages.at(-1).content.length;
  console.log(`deltas: ${deltaCount} at ${rate}/s into ${historySize} messages; received ${seen.size}, lost ${lost} (goal 0)`);
  const lag = latency.length ? stats(latency) : { p50: 0, p99: 0 };
  console.log(`delivery latency (sentAt to fold): p50 ${lag.p50.toFixed(1)} ms, p99 ${lag.p99.toFixed(1)} ms`);
  console.log(
    `reducer per delta: ours p50 ${ms(reducer.p50)} p99 ${ms(reducer.p99)} max ${ms(reducer.max)} (goal p99 < 1 ms); ` +
      `baseline (empty conversation) p99 ${ms(reducerBase.p99)}; ratio p99 ${(reducer.p99 / reducerBase.p99).toFixed(2)}`,
  );
  console.log(
    `saving the turn as a tail over the stored history (what the chat sends): ours p50 ${ms(tail.p50)} max ${ms(tail.max)}; ` +
      `baseline (over an empty history) p50 ${ms(tailBase.p50)}; ratio p50 ${(tail.p50 / tailBase.p50).toFixed(2)}`,
  );
  console.log(
    `saving it whole (only for a conversation the page did not load a revision of): ${long.messages.length} messages, ${JSON.stringify(longRecord).length} bytes (reply ${reply} characters); ` +
      `save p50 ${ms(save.p50)} max ${ms(save.max)}; baseline (the turn alone, ${JSON.stringify(shortRecord).length} bytes) p50 ${ms(saveBase.p50)}; ` +
      `ratio p50 ${(save.p50 / saveBase.p50).toFixed(2)}; load ${execFileSync("uptime", { encoding: "utf8" }).trim().replace(/.*load average: /, "")}`,
  );
  if (lost !== 0) process.exitCode = 1;
}

await main();
