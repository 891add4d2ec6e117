import { describe, expect, it } from "vitest";
import { agentReducer, INITIAL_AGENT_STATE, isBusy, type AgentAction, type AgentState } from "./agent-reducer";
import type { AgentEvent, ChatMessage } from "./types";

const AT = 1_000;
const ev = (event: AgentEvent): AgentAction => ({ type: "event", event, at: AT });
const run = (actions: AgentAction[], from: AgentState = INITIAL_AGENT_STATE) => actions.reduce(agentReducer, from);
const send: AgentAction = { type: "send", userId: "m1", replyId: "m2", text: "hi", at: 5 };
const delta = (text: string) => ev({ type: "assistant_delta", text });
const toolUse = (id: string, name = "Bash", input: unknown = { command: "ls" }) => ev({ type: "tool_use", id, name, input });
const approval = (id: string, toolName = "Bash") =>
  ev({ type: "approval_request", correlationId: id, toolName, input: { command: "rm" }, reason: "asks" });
const question = (id: string) =>
  ev({
    type: "question_request",
    correlationId: id,
    question: "Which?",
    options: [{ label: "A" }, { label: "B", description: "b" }, { nolabel: 1 }],
    multiSelect: true,
  });

const shape = (messages: ChatMessage[]) =>
  messages.map((m) => [
    m.id,
    m.role,
    m.content,
    m.tool?.status ?? m.question?.status ?? (m.streaming ? "streaming" : (m.error?.message ?? "")),
  ]);

describe("agentReducer", () => {
  it.each<[string, AgentAction[], AgentState["phase"], unknown[]]>([
    [
      "a send opens a streaming placeholder",
      [send],
      "streaming",
      [
        ["m1", "user", "hi", ""],
        ["m2", "assistant", "", "streaming"],
      ],
    ],
    [
      "deltas fill the placeholder",
      [send, delta("Hel"), delta("lo")],
      "streaming",
      [
        ["m1", "user", "hi", ""],
        ["m2", "assistant", "Hello", "streaming"],
      ],
    ],
    [
      "a result finishes the reply and completes running tools",
      [
        send,
        delta("a"),
        toolUse("t1"),
        delta("b"),
        ev({ type: "result", isError: false, totalCostUsd: 0.5, subtype: "success" }),
      ],
      "ready",
      [
        ["m1", "user", "hi", ""],
        ["m2", "assistant", "a", ""],
        ["t1", "tool", "", "done"],
        ["assistant-3", "assistant", "b", ""],
      ],
    ],
    [
      "a tool use drops an empty placeholder before the card",
      [send, toolUse("t1")],
      "streaming",
      [
        ["m1", "user", "hi", ""],
        ["t1", "tool", "", "running"],
      ],
    ],
    [
      "interleaved tool calls: a second tool use completes the first",
      [send, toolUse("t1"), toolUse("t2", "Read", { file_path: "/a/b/c/d" })],
      "streaming",
      [
        ["m1", "user", "hi", ""],
        ["t1", "tool", "", "done"],
        ["t2", "tool", "", "running"],
      ],
    ],
    [
      "an approval for a shown card makes it pending without completing others",
      [send, toolUse("t0"), toolUse("t1"), approval("t1")],
      "streaming",
      [
        ["m1", "user", "hi", ""],
        ["t0", "tool", "", "done"],
        ["t1", "tool", "", "pending"],
      ],
    ],
    [
      "an approval for no card appends one",
      [send, approval("c9")],
      "streaming",
      [
        ["m1", "user", "hi", ""],
        ["c9", "tool", "", "pending"],
      ],
    ],
    [
      "a question closes the reply and is appended",
      [send, delta("x"), question("q1")],
      "streaming",
      [
        ["m1", "user", "hi", ""],
        ["m2", "assistant", "x", ""],
        ["q1", "question", "", "pending"],
      ],
    ],
    [
      "an error result names the subtype when there is no text",
      [send, delta("x"), ev({ type: "result", isError: true, totalCostUsd: 1, subtype: "error_max_turns" })],
      "error",
      [
        ["m1", "user", "hi", ""],
        ["m2", "assistant", "x", "result: error_max_turns"],
      ],
    ],
    [
      "an error event ends the streaming reply with its message",
      [send, ev({ type: "error", kind: "auth", message: "sign in" })],
      "error",
      [
        ["m1", "user", "hi", ""],
        ["m2", "assistant", "", "sign in"],
      ],
    ],
    [
      "terminated during a turn is a failure naming the exit code",
      [send, delta("half"), ev({ type: "terminated", code: 3 })],
      "error",
      [
        ["m1", "user", "hi", ""],
        ["m2", "assistant", "half", "the agent exited with code 3 before it finished its reply"],
      ],
    ],
    [
      "terminated between turns is no failure",
      [send, ev({ type: "result", isError: false, totalCostUsd: 0, subtype: "s" }), ev({ type: "terminated", code: -1 })],
      "ready",
      [
        ["m1", "user", "hi", ""],
        ["m2", "assistant", "", ""],
      ],
    ],
    [
      "session_end keeps an error phase",
      [send, ev({ type: "error", kind: "x", message: "m" }), ev({ type: "session_end" })],
      "error",
      [
        ["m1", "user", "hi", ""],
        ["m2", "assistant", "", "m"],
      ],
    ],
    [
      "a tool left running by a failed turn is completed by the next turn's first delta",
      [
        send,
        delta("a"),
        toolUse("t1"),
        ev({ type: "error", kind: "x", message: "m" }),
        { type: "send", userId: "m3", replyId: "m4", text: "again", at: 6 },
        delta("b"),
      ],
      "streaming",
      [
        ["m1", "user", "hi", ""],
        ["m2", "assistant", "a", ""],
        ["t1", "tool", "", "done"],
        ["m3", "user", "again", ""],
        ["m4", "assistant", "b", "streaming"],
      ],
    ],
    [
      "unknown events change nothing",
      [send, ev({ type: "telemetry", x: 1 })],
      "streaming",
      [
        ["m1", "user", "hi", ""],
        ["m2", "assistant", "", "streaming"],
      ],
    ],
  ])("%s", (_name, actions, phase, messages) => {
    const state = run(actions);
    expect(state.phase).toBe(phase);
    expect(shape(state.messages)).toEqual(messages);
  });

  it.each(["terminated", "session_end", "error"])("cancels every waiting approval and question on %s", (type) => {
    const state = run([send, toolUse("t1"), approval("t1"), question("q1"), ev({ type, kind: "x", message: "m", code: 1 })]);
    expect(state.messages.filter((m) => m.tool?.status === "pending" || m.question?.status === "pending")).toEqual([]);
    expect(state.messages.find((m) => m.id === "t1")!.tool!.status).toBe("cancelled");
    expect(state.messages.find((m) => m.id === "q1")!.question!.status).toBe("cancelled");
  });

  it("keeps the session information, the cost and the decisions", () => {
    const state = run([
      ev({
        type: "session_init",
        sdkSessionId: "sdk-1",
        model: "m",
        skills: ["s"],
        slashCommands: [],
        tools: [],
        apiKeySource: "none",
      }),
      send,
      approval("c1", "mcp__quarn__create_issue"),
      { type: "tool_decision", id: "c1", allow: true, automatic: true },
      { type: "tool_result", id: "c1", result: { id: "p-1" } },
      approval("c2"),
      { type: "tool_decision", id: "c2", allow: false },
      question("q1"),
      { type: "answer_question", id: "q1", answers: ["A", "mine"] },
      ev({ type: "result", isError: false, totalCostUsd: 0.75, subtype: "success" }),
    ]);
    expect(state.init).toMatchObject({ sdkSessionId: "sdk-1", model: "m" });
    expect(state.cost).toBe(0.75);
    expect(state.messages.find((m) => m.id === "c1")!.tool).toMatchObject({
      status: "done",
      autoApproved: true,
      result: { id: "p-1" },
      reason: "asks",
    });
    expect(state.messages.find((m) => m.id === "c2")!.tool!.status).toBe("denied");
    expect(state.messages.find((m) => m.id === "q1")!.question).toEqual({
      question: "Which?",
      options: [{ label: "A" }, { label: "B", description: "b" }],
      multiSelect: true,
      status: "answered",
      answers: ["A", "mine"],
    });
    // The reply that the question closed ended with it; nothing streams any more.
    expect(state.messages.some((m) => m.streaming)).toBe(false);
  });

  it("cancels pending prompts on stop while the turn stays busy", () => {
    const state = run([send, approval("c1"), { type: "cancel_pending" }]);
    expect(state.phase).toBe("streaming");
    expect(state.messages.find((m) => m.id === "c1")!.tool!.status).toBe("cancelled");
    expect(isBusy(state)).toBe(true);
  });

  it("restores and resets", () => {
    const messages: ChatMessage[] = [{ id: "m1", role: "user", content: "x" }];
    expect(run([{ type: "restore", messages, cost: 2 }])).toMatchObject({ phase: "ready", messages, cost: 2 });
    expect(run([{ type: "restore", messages: [], cost: null }]).phase).toBe("idle");
    expect(run([send, { type: "reset" }])).toBe(INITIAL_AGENT_STATE);
  });
});

describe("a gap in the event stream", () => {
  const gap: AgentAction = { type: "stream_gap" };
  const result = ev({ type: "result", isError: false, totalCostUsd: 0, subtype: "success" });
  const marked = (state: AgentState) => state.messages.filter((m) => m.incomplete).map((m) => m.id);

  it.each<[string, AgentAction[], string[]]>([
    ["marks the reply being received", [send, delta("Hel"), gap, delta("lo"), result], ["m2"]],
    ["marks the placeholder of a reply not begun", [send, gap, delta("late"), result], ["m2"]],
    // The cut fell after a tool card: the reply that the turn opens next may lack its start.
    ["marks the reply opened after it", [send, delta("a"), toolUse("t1"), gap, delta("b"), result], ["m2", "assistant-3"]],
    [
      "marks nothing of an earlier turn",
      [send, delta("a"), result, { ...send, userId: "m3", replyId: "m4" }, gap, result],
      ["m4"],
    ],
    ["outside a turn changes nothing", [send, delta("a"), result, gap], []],
    [
      "is forgotten once the turn ended",
      [send, gap, result, { ...send, userId: "m3", replyId: "m4" }, delta("b"), result],
      ["m2"],
    ],
  ])("%s", (_name, actions, ids) => {
    expect(marked(run(actions))).toEqual(ids);
  });

  it("keeps the reply's text and its end", () => {
    const state = run([send, delta("Hel"), gap, delta("lo"), result]);
    expect(state.messages.at(-1)).toMatchObject({ id: "m2", content: "Hello", incomplete: true });
    expect(state.messages.at(-1)!.streaming).toBeUndefined();
    expect(state.phase).toBe("ready");
    expect(state.lostEvents).toBeUndefined();
  });
});
