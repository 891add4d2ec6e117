// The scripted sidecar double playing whole conversations through the browser host: commands go
// in over POST /ipc as the chat writes them, events come out of GET /events.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { EventStream, startAgentHost, type AgentHost } from "./agent-host";
import { ipc } from "./host";

type Event = Record<string, unknown> & { type: string };

let agentHost: AgentHost;
let events: EventStream;
const projects: string[] = [];

beforeAll(async () => {
  agentHost = await startAgentHost();
  events = await EventStream.open(agentHost.host);
});

afterAll(async () => {
  events?.close();
  await agentHost?.stop();
  for (const dir of projects) rmSync(dir, { recursive: true, force: true });
});

function projectWith(scenario: unknown): string {
  const dir = mkdtempSync(path.join(tmpdir(), "quarn-e2e-conversation-"));
  projects.push(dir);
  writeFileSync(path.join(dir, "agent-sidecar.scenario.json"), JSON.stringify(scenario));
  return dir;
}

async function call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const answer = (await ipc(agentHost.host, cmd, args)) as { ok: boolean; value?: unknown; error?: unknown };
  if (!answer.ok) throw new Error(`${cmd}: ${String(answer.error)}`);
  return answer.value;
}

async function start(project: string, resume: string | null = null): Promise<string> {
  return (await call("agent_start", { projectPath: project, resume, issueContext: null })) as string;
}

const send = (sessionId: string, command: Record<string, unknown>) => call("agent_send", { sessionId, command });

const eventsOf = (sessionId: string): Event[] =>
  events.payloadsOf(`agent://${sessionId}`).map((payload) => JSON.parse(payload as string) as Event);

/** Waits for the session's first event that matches, and gives it. */
async function next(sessionId: string, match: (event: Event) => boolean, what: string): Promise<Event> {
  await events.until(() => eventsOf(sessionId).some(match), `${what} of ${sessionId}`);
  return eventsOf(sessionId).find(match)!;
}

const user = (text: string) => ({ type: "user_message", text });

describe("the sidecar double playing conversations", () => {
  it("plays approvals allowed and declined, a brokered tool, a question and timed deltas", async () => {
    const project = projectWith([
      { read: 1 },
      { wait: { type: "user_message" } },
      {
        emit: {
          type: "session_init",
          sdkSessionId: "sdk-c",
          model: "m",
          skills: [],
          slashCommands: [],
          tools: [],
          apiKeySource: "none",
        },
      },
      { deltas: { count: 5, rate: 100, text: "d" } },
      {
        approval: {
          id: "c1",
          toolName: "mcp__quarn__create_issue",
          tool: "create_issue",
          input: { title: "New" },
        },
      },
      {
        approval: {
          id: "c2",
          toolName: "Bash",
          input: { command: "rm -rf /" },
          deny: [{ emit: { type: "assistant_delta", text: "fine" } }],
        },
      },
      { question: { correlationId: "q1", question: "Which?", options: [{ label: "A" }, { label: "B" }], multiSelect: true } },
      { result: { totalCostUsd: 0.5 } },
    ]);
    const id = await start(project);
    await send(id, user("go"));

    const deltas = () => eventsOf(id).filter((e) => e.type === "assistant_delta" && typeof e.seq === "number");
    await next(id, (e) => e.type === "approval_request" && e.correlationId === "c1", "the first approval");
    expect(deltas().map((e) => e.seq)).toEqual([0, 1, 2, 3, 4]);
    const sent = deltas().map((e) => e.sentAt as number);
    // A rate of 100 a second spreads five deltas over at least 40 ms.
    expect(sent[4]! - sent[0]!).toBeGreaterThanOrEqual(35);

    // Commands of another kind or another id are passed over while the double waits.
    await send(id, { type: "approval_decision", correlationId: "other", allow: false });
    await send(id, { type: "approval_decision", correlationId: "c1", allow: true });
    const request = await next(id, (e) => e.type === "tool_exec_request", "the tool request");
    expect(request).toEqual({ type: "tool_exec_request", correlationId: "c1", tool: "create_issue", args: { title: "New" } });
    await send(id, { type: "tool_exec_result", correlationId: "c1", ok: true, result: { id: "qd-9" } });
    await next(id, (e) => e.text === 'tool result: {"id":"qd-9"}', "the echoed result");

    await next(id, (e) => e.type === "approval_request" && e.correlationId === "c2", "the second approval");
    await send(id, { type: "approval_decision", correlationId: "c2", allow: false });
    await next(id, (e) => e.text === "fine", "the declined branch");

    await next(id, (e) => e.type === "question_request", "the question");
    await send(id, { type: "question_answer", correlationId: "q1", answers: ["A", "my own"] });
    await next(id, (e) => e.text === "answers: A, my own", "the echoed answers");
    expect(await next(id, (e) => e.type === "result", "the result")).toMatchObject({ isError: false, totalCostUsd: 0.5 });
    await call("agent_shutdown", { sessionId: id });
  });

  it("notices an interrupt while streaming and answers with an interrupted result", async () => {
    const project = projectWith([
      { read: 1 },
      { wait: { type: "user_message" } },
      { deltas: { count: 10_000, rate: 50, text: "slow" } },
      { emit: { type: "assistant_delta", text: "never" } },
      { mark: "turn" },
      { wait: { type: "user_message" } },
      { emit: { type: "assistant_delta", text: "second turn" } },
    ]);
    const id = await start(project);
    await send(id, user("go"));
    await next(id, (e) => e.seq === 2, "three deltas");
    await send(id, { type: "interrupt" });
    const interrupted = await next(id, (e) => e.type === "result", "the interrupted result");
    expect(interrupted).toMatchObject({ isError: true, subtype: "interrupted" });
    expect(eventsOf(id).filter((e) => e.type === "assistant_delta").length).toBeLessThan(100);
    await send(id, user("again"));
    await next(id, (e) => e.text === "second turn", "the next turn");
    expect(eventsOf(id).some((e) => e.text === "never")).toBe(false);
    await call("agent_shutdown", { sessionId: id });
  });

  it("exits with code 3 in the middle of a turn", async () => {
    const project = projectWith([{ read: 1 }, { wait: { type: "user_message" } }, { deltas: { count: 2 } }, { exit: 3 }]);
    const id = await start(project);
    await send(id, user("go"));
    expect(await next(id, (e) => e.type === "terminated", "the end")).toEqual({ type: "terminated", code: 3 });
    expect(eventsOf(id).filter((e) => e.type === "assistant_delta")).toHaveLength(2);
  });

  it("relays tool uses and results of a given size whole", async () => {
    const size = 200_000;
    const project = projectWith([
      { read: 1 },
      { wait: { type: "user_message" } },
      { big_tool: { id: "t1", name: "Read", size } },
      { result: {} },
    ]);
    const id = await start(project);
    await send(id, user("go"));
    await next(id, (e) => e.type === "result", "the result");
    const use = eventsOf(id).find((e) => e.type === "tool_use")!;
    expect((use.input as { blob: string }).blob).toHaveLength(size);
    expect((eventsOf(id).find((e) => e.type === "assistant_delta")!.text as string).length).toBe(size);
    await call("agent_shutdown", { sessionId: id });
  });

  it("starts each sidecar with one init line: the project, and the resume handle and issue context only when given", async () => {
    const project = projectWith([{ read: 1 }, { emit: { type: "assistant_delta", text: "started" } }]);
    const started = async (resume: string | null, issueContext: string | null) => {
      const id = (await call("agent_start", { projectPath: project, resume, issueContext })) as string;
      await next(id, (e) => e.type === "assistant_delta", "the start");
      return id;
    };
    const ids = [await started(null, null), await started("sdk-7", 'Issue qd-1: "Fix" it\n'), await started("", null)];
    const lines = readFileSync(path.join(project, "agent-sidecar.input.log"), "utf8").split("\n").filter(Boolean);
    // The keys come in ascending order, whatever the interface sent.
    const init = (rest: string) =>
      `{"claudePath":${JSON.stringify(agentHost.claude)},"cwd":${JSON.stringify(project)}${rest},"type":"init"}`;
    expect(lines).toEqual([
      init(""),
      init(',"issueContext":"Issue qd-1: \\"Fix\\" it\\n","resume":"sdk-7"'),
      init(',"resume":""'),
    ]);
    for (const id of ids) await call("agent_shutdown", { sessionId: id });
  });
});
