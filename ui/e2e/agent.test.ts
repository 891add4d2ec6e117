// The agent back end through the browser host: a copy of the host with the scripted sidecar double
// beside it, driven over POST /ipc, its output read from GET /events as a Server-Sent-Events stream.
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { hostBinary, ipc, startHost, type RunningHost } from "./host";

const here = path.dirname(fileURLToPath(import.meta.url));
const sidecarDouble = path.resolve(here, "../../tests/fixtures/agent-sidecar");

interface HostEvent {
  event: string;
  payload: unknown;
}

// Reads GET /events and keeps every event; waits are bounded, never timed guesses.
class EventStream {
  readonly events: HostEvent[] = [];
  private connected = false;
  private failure: Error | undefined;
  private wakers = new Set<() => void>();

  private constructor(private readonly controller: AbortController) {}

  static async open(host: RunningHost): Promise<EventStream> {
    const controller = new AbortController();
    const response = await fetch(`${host.origin}/events`, {
      headers: { "X-Token": host.token },
      signal: controller.signal,
    });
    if (response.status !== 200 || !response.body) throw new Error(`GET /events: HTTP ${response.status}`);
    const stream = new EventStream(controller);
    void stream.pump(response.body);
    // The host subscribes the stream before it sends its first comment, so nothing emitted after
    // this point is missed.
    await stream.until(() => stream.connected, "the stream's first comment");
    return stream;
  }

  private async pump(body: ReadableStream<Uint8Array>) {
    const reader = body.getReader();
    const decoder = new TextDecoder();
    let buffer = "";
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += decoder.decode(value, { stream: true });
        let end: number;
        while ((end = buffer.indexOf("\n\n")) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          if (block === ": connected") this.connected = true;
          const data = block
            .split("\n")
            .filter((line) => line.startsWith("data:"))
            .map((line) => line.slice(5).replace(/^ /, ""));
          if (data.length > 0) this.events.push(JSON.parse(data.join("\n")) as HostEvent);
        }
        this.wake();
      }
      this.failure = new Error("the event stream ended");
    } catch (error) {
      this.failure = error instanceof Error ? error : new Error(String(error));
    }
    this.wake();
  }

  private wake() {
    for (const waker of this.wakers) waker();
  }

  until(done: () => boolean, what: string, timeoutMs = 10_000): Promise<void> {
    return new Promise((resolve, reject) => {
      const check = () => {
        if (done()) finish(resolve);
        else if (this.failure) finish(() => reject(new Error(`waiting for ${what}: ${this.failure!.message}`)));
      };
      const timer = setTimeout(
        () => finish(() => reject(new Error(`no ${what} within ${timeoutMs} ms; events: ${JSON.stringify(this.events)}`))),
        timeoutMs,
      );
      const finish = (settle: () => void) => {
        clearTimeout(timer);
        this.wakers.delete(check);
        settle();
      };
      this.wakers.add(check);
      check();
    });
  }

  payloadsOf(name: string): unknown[] {
    return this.events.filter((e) => e.event === name).map((e) => e.payload);
  }

  /** Waits until `name` has had at least `count` events and gives them all. */
  async payloads(name: string, count: number): Promise<unknown[]> {
    await this.until(() => this.payloadsOf(name).length >= count, `${count} events of ${name}`);
    return this.payloadsOf(name);
  }

  close() {
    this.controller.abort();
  }
}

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
  let binDir: string;
  let home: string;
  let project: string;
  let host: RunningHost;
  let events: EventStream;

  beforeAll(async () => {
    binDir = mkdtempSync(path.join(tmpdir(), "quarn-e2e-agent-bin-"));
    const binary = path.join(binDir, "quarn-dashboard-host");
    copyFileSync(hostBinary, binary);
    chmodSync(binary, 0o755);
    copyFileSync(sidecarDouble, path.join(binDir, "agent-sidecar"));
    chmodSync(path.join(binDir, "agent-sidecar"), 0o755);

    // A claude tool under HOME is the first place the host looks, so the init line is known.
    home = mkdtempSync(path.join(tmpdir(), "quarn-e2e-agent-home-"));
    mkdirSync(path.join(home, ".claude", "local"), { recursive: true });
    writeFileSync(path.join(home, ".claude", "local", "claude"), "");

    project = mkdtempSync(path.join(tmpdir(), "quarn-e2e-agent-project-"));
    writeFileSync(path.join(project, "agent-sidecar.scenario.json"), JSON.stringify(scenario));

    host = await startHost({ binary, home });
    events = await EventStream.open(host);
  });

  afterAll(async () => {
    events?.close();
    await host?.stop();
    for (const dir of [binDir, home, project]) if (dir) rmSync(dir, { recursive: true, force: true });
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
