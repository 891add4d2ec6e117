// The agent back end through the browser host: a copy of the host with the scripted sidecar double
// beside it, driven over POST /ipc, its output read from GET /events as a Server-Sent-Events stream.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { EventStream, startAgentHost, type AgentHost } from "./agent-host";
import { ipc, type RunningHost } from "./host";

// What the double prints once it has read the init line and the first command.
const sessionInit =
  '{"type":"session_init","sdkSessionId":"sdk-7","model":"test-model","skills":["a"],"slashCommands":[],"tools":["Read"],"apiKeySource":"none"}';
const spacedDelta = '  {"type":"assistant_delta","text":"Grüße\u2028 and more"}';
const resultLine = '{"type":"result","isError":false,"totalCostUsd":0.25,"subtype":"success"}';
// A delta whose text holds one byte that is not UTF-8.
const badBytesHex =
  Buffer.from('{"type":"assistant_delta","text":"a').toString("hex") + "ff" + Buffer.from('b"}\n').toString("hex");

const scenario = [
  { read: 1 }, // the init line
  { read: 1 }, // the first command
  { out: sessionInit },
  { out: "   \r" }, // nothing left after trimming: not relayed
  { out: spacedDelta + " \r" },
  { out_hex: badBytesHex },
  { err: "diagnostics for the log only" },
  { out: resultLine },
  { echo: 1 }, // the next command comes back as an event once it is in the input log
];

// A command with nested objects whose keys arrive unsorted, and text that needs escaping.
const toolResult = {
  type: "tool_exec_result",
  ok: true,
  correlationId: "tool/1",
  result: { z: 1, a: [{ y: "ü\u2028\ttab\u001f", b: null }], m: 0.1, big: 12345678901234, neg: -3 },
};
const toolResultLine =
  '{"correlationId":"tool/1","ok":true,"result":{"a":[{"b":null,"y":"ü\u2028\\ttab\\u001f"}],"big":12345678901234,"m":0.1,"neg":-3,"z":1},"type":"tool_exec_result"}';

describe("an agent session through the browser host", () => {
  let agentHost: AgentHost;
  let home: string;
  let project: string;
  let host: RunningHost;
  let events: EventStream;

  beforeAll(async () => {
    agentHost = await startAgentHost();
    ({ host, home } = agentHost);
    project = mkdtempSync(path.join(tmpdir(), "quarn-e2e-agent-project-"));
    writeFileSync(path.join(project, "agent-sidecar.scenario.json"), JSON.stringify(scenario));
    events = await EventStream.open(host);
  });

  afterAll(async () => {
    events?.close();
    await agentHost?.stop();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  const inputLog = () => readFileSync(path.join(project, "agent-sidecar.input.log"), "utf8");

  it("relays the sidecar's lines, writes commands with sorted keys and reports the end", async () => {
    // A missing project directory is refused before a session number is taken.
    const missing = path.join(project, "missing");
    expect(await ipc(host, "agent_start", { projectPath: missing, resume: null, issueContext: null })).toEqual({
      ok: false,
      error: `project directory does not exist: ${missing}`,
    });

    const started = await ipc(host, "agent_start", { projectPath: project, resume: "", issueContext: "Issue #qd-1" });
    expect(started).toEqual({ ok: true, value: "agent-0" });
    const name = "agent://agent-0";

    const userMessage = { type: "user_message", text: "Fix #qd-1, please" };
    expect(await ipc(host, "agent_send", { sessionId: "agent-0", command: userMessage })).toEqual({
      ok: true,
      value: null,
    });

    const relayed = [sessionInit, spacedDelta, '{"type":"assistant_delta","text":"a\ufffdb"}', resultLine];
    expect(await events.payloads(name, relayed.length)).toEqual(relayed);

    expect(await ipc(host, "agent_send", { sessionId: "agent-0", command: toolResult })).toEqual({
      ok: true,
      value: null,
    });
    expect(await events.payloads(name, relayed.length + 1)).toEqual([...relayed, toolResultLine]);

    const claude = path.join(home, ".claude", "local", "claude");
    const initLine = `{"claudePath":${JSON.stringify(claude)},"cwd":${JSON.stringify(project)},"issueContext":"Issue #qd-1","resume":"","type":"init"}`;
    expect(inputLog()).toBe(`${initLine}\n{"text":"Fix #qd-1, please","type":"user_message"}\n${toolResultLine}\n`);

    // The sidecar ran in the project, without arguments, with the tool's folders on its PATH.
    const env = JSON.parse(readFileSync(path.join(project, "agent-sidecar.env.json"), "utf8"));
    expect(env.cwd).toBe(project);
    expect(env.argv).toEqual([]);
    const segments = (env.PATH as string).split(":");
    expect(segments).toEqual(expect.arrayContaining(["/opt/homebrew/bin", "/usr/local/bin"]));
    expect(segments.at(-1)).toBe(path.join(home, ".claude", "local"));

    expect(await ipc(host, "agent_shutdown", { sessionId: "agent-0" })).toEqual({ ok: true, value: null });
    // Killed, so no exit code; the terminated event comes last.
    expect(await events.payloads(name, relayed.length + 2)).toEqual([
      ...relayed,
      toolResultLine,
      '{"type":"terminated","code":-1}',
    ]);
    // The shutdown line is written just before the kill; the double may or may not have read it.
    expect([`${toolResultLine}\n`, `${toolResultLine}\n{"type":"shutdown"}\n`]).toContain(
      inputLog().slice(inputLog().indexOf(toolResultLine)),
    );

    expect(await ipc(host, "agent_send", { sessionId: "agent-0", command: userMessage })).toEqual({
      ok: false,
      error: "no live agent session: agent-0",
    });
    expect(await ipc(host, "agent_shutdown", { sessionId: "agent-0" })).toEqual({ ok: true, value: null });
  });
});
