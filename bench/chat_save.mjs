// Saving one turn of a long conversation, through the chat's own save code (bundled from the
// interface's sources and run in Node) and quarn-dashboard-host: a stored conversation of 5,000
// messages (bench/chat_fixtures.mjs's plain history, 1.1 MB serialised) is loaded as a page loads
// it, saved once as the page does when it opens the chat, and then grows by one turn at a time: a
// question, saved as it is sent, and a reply of 100 words, saved when the turn ends. Each save is
// timed from the call to its answer, split into the interface's part (until the request goes out)
// and the request's (the host's answer), with the bytes sent. The baseline is the same page and
// the same turns over a conversation stored empty but for one message, in the same host; the two
// alternate which goes first, turn by turn.
//
//   node bench/chat_save.mjs [--turns 20] [--history 5000] [--host build/quarn-dashboard-host]
//
// Build the host first (ui: npx vite build; then ninja quarn-dashboard-host).
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { chatHistory } from "./chat_fixtures.mjs";
import { loadTs, option, ui, uiRequire } from "./chat_bench_setup.mjs";

const { build } = uiRequire("rolldown");

const turns = Number(option("turns", "20"));
const historySize = Number(option("history", "5000"));
const REPLY = Array.from({ length: 100 }, (_, i) => `word${i}`).join(" ");

/** The chat's stored-conversation module and a query client, bundled from the interface's sources. */
async function loadSessions(work) {
  const entry = path.join(work, "entry.ts");
  const feature = path.join(ui, "src", "features", "agent-chat");
  writeFileSync(
    entry,
    `export * from ${JSON.stringify(path.join(feature, "sessions.ts"))};\n` +
      `export { QueryClient } from ${JSON.stringify(uiRequire.resolve("@tanstack/react-query"))};\n`,
  );
  const file = path.join(work, "sessions.mjs");
  await build({ input: entry, cwd: ui, output: { file, format: "esm" }, logLevel: "silent" });
  return import(pathToFileURL(file).href);
}

/** What the page's platform adapter needs of `window` in Node: fetch to the host, with the token. */
function installWindow(host, requests) {
  globalThis.window = {
    fetch: async (url, init) => {
      const request = { cmd: JSON.parse(init.body).cmd, bytes: Buffer.byteLength(init.body), sentAt: performance.now() };
      requests.push(request);
      const response = await fetch(new URL(url, host.origin), { ...init, headers: { ...init.headers, "X-Token": host.token } });
      const text = await response.text();
      request.answeredAt = performance.now();
      return new Response(text, { status: response.status, headers: response.headers });
    },
    addEventListener() {},
    removeEventListener() {},
  };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;
const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
const load = () => execFileSync("uptime", { encoding: "utf8" }).trim().replace(/.*load average: /, "load ");

async function main() {
  const work = mkdtempSync(path.join(tmpdir(), "quarn-bench-save-"));
  const { ipc, startHost } = await loadTs("e2e/host.ts");
  const chat = await loadSessions(work);
  const host = await startHost({ testHooks: false });
  const requests = [];
  installWindow(host, requests);
  try {
    const history = chatHistory(historySize);
    const stored = {
      ours: { scopeKey: "project:/bench/long", messages: history },
      baseline: { scopeKey: "project:/bench/empty", messages: history.slice(0, 1) },
    };
    for (const target of Object.values(stored)) {
      const session = { sdkSessionId: "sdk-bench", cost: 1, messages: target.messages, updatedAt: Date.now() };
      const saved = await ipc(host, "save_agent_session", { scopeKey: target.scopeKey, session, revision: "bench-stored" });
      if (!saved.ok) throw new Error(`save_agent_session: ${saved.error}`);
      target.bytes = Buffer.byteLength(JSON.stringify(session));
    }
    const client = new chat.QueryClient();
    await chat.preloadAgentSessions(client);

    /** One save through the chat's code; its time, the interface's part, and the bytes it sent. */
    const timedSave = async (target, messages) => {
      const before = requests.length;
      const start = performance.now();
      const ok = await chat.saveAgentSession(client, target.scopeKey, { sdkSessionId: "sdk-bench", cost: 1, messages });
      const end = performance.now();
      if (!ok) throw new Error(`the save of ${target.scopeKey} failed`);
      const sent = requests.slice(before).filter((r) => r.cmd === "save_agent_session");
      return { total: end - start, ui: sent.length ? sent[0].sentAt - start : end - start, bytes: sent.reduce((sum, r) => sum + r.bytes, 0) };
    };

    const first = {};
    for (const [name, target] of Object.entries(stored)) {
      // As the page does when its chat mounts: load the scope, then save it as loaded.
      const start = performance.now();
      if (typeof chat.loadAgentSession === "function") await chat.loadAgentSession(client, target.scopeKey);
      const loaded = chat.getAgentSession(client, target.scopeKey);
      const loadMs = performance.now() - start;
      target.messages = loaded.messages;
      first[name] = { loadMs, ...(await timedSave(target, target.messages)) };
    }
    const figures = { ours: [], baseline: [] };
    for (let turn = 1; turn <= turns; turn += 1) {
      const order = turn % 2 === 1 ? ["ours", "baseline"] : ["baseline", "ours"];
      for (const name of order) {
        const target = stored[name];
        const user = { id: `b${turn}u`, role: "user", content: `turn ${turn}`, at: Date.now() };
        await timedSave(target, [...target.messages, user]);
        const reply = { id: `b${turn}r`, role: "assistant", content: REPLY, at: Date.now() };
        target.messages = [...target.messages, user, reply];
        figures[name].push(await timedSave(target, target.messages));
      }
    }
    const sum = (name, key) => median(figures[name].map((f) => f[key]));
    console.log(
      `saving a turn: ours over ${historySize} stored messages (${(stored.ours.bytes / 1024 / 1024).toFixed(2)} MB), ` +
        `baseline over 1 (${kb(stored.baseline.bytes)}); ${turns} turns of a question and a 100-word reply; the chat's save code in Node`,
    );
    console.log(
      `first save after loading (as a page opens its chat): ours ${ms(first.ours.total)} (interface ${ms(first.ours.ui)}, ${kb(first.ours.bytes)} sent; loading took ${ms(first.ours.loadMs)}), ` +
        `baseline ${ms(first.baseline.total)} (${kb(first.baseline.bytes)} sent; loading ${ms(first.baseline.loadMs)}), ratio ${(first.ours.total / first.baseline.total).toFixed(2)}`,
    );
    console.log(
      `end-of-turn save, median: ours ${ms(sum("ours", "total"))} (interface ${ms(sum("ours", "ui"))}, ${kb(sum("ours", "bytes"))} sent), ` +
        `baseline ${ms(sum("baseline", "total"))} (interface ${ms(sum("baseline", "ui"))}, ${kb(sum("baseline", "bytes"))} sent), ` +
        `ratio ${(sum("ours", "total") / sum("baseline", "total")).toFixed(2)} (${load()})`,
    );
  } finally {
    await host.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
