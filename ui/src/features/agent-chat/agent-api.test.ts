import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../test-utils";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../lib/platform", () => bridge);

import {
  agentSend,
  agentShutdown,
  agentStart,
  listenAgentEvents,
  sendApprovalDecision,
  sendInterrupt,
  sendQuestionAnswer,
  sendToolExecResult,
  sendUserMessage,
} from "./agent-api";

beforeEach(() => {
  bridge.invoke.mockReset().mockResolvedValue(null);
  bridge.listen.mockReset();
});

describe("agent commands", () => {
  it.each<[string, () => Promise<unknown>, string, unknown]>([
    [
      "start without resume or context",
      () => agentStart("/p"),
      "agent_start",
      { projectPath: "/p", resume: null, issueContext: null },
    ],
    [
      "start with an empty resume",
      () => agentStart("/p", "", "ctx"),
      "agent_start",
      { projectPath: "/p", resume: "", issueContext: "ctx" },
    ],
    ["shutdown", () => agentShutdown("agent-1"), "agent_shutdown", { sessionId: "agent-1" }],
    [
      "a user message",
      () => sendUserMessage("agent-1", "hello #a1"),
      "agent_send",
      { sessionId: "agent-1", command: { type: "user_message", text: "hello #a1" } },
    ],
    [
      "an approval, never with a changed input when none is given",
      () => sendApprovalDecision("agent-1", "c1", false),
      "agent_send",
      { sessionId: "agent-1", command: { type: "approval_decision", correlationId: "c1", allow: false } },
    ],
    [
      "answers",
      () => sendQuestionAnswer("agent-1", "q1", ["Yes", "my own"]),
      "agent_send",
      { sessionId: "agent-1", command: { type: "question_answer", correlationId: "q1", answers: ["Yes", "my own"] } },
    ],
    [
      "a tool result",
      () => sendToolExecResult("agent-1", "t1", true, { id: "x" }),
      "agent_send",
      { sessionId: "agent-1", command: { type: "tool_exec_result", correlationId: "t1", ok: true, result: { id: "x" } } },
    ],
    [
      "a tool failure",
      () => sendToolExecResult("agent-1", "t1", false, undefined, "boom"),
      "agent_send",
      { sessionId: "agent-1", command: { type: "tool_exec_result", correlationId: "t1", ok: false, error: "boom" } },
    ],
    ["an interrupt", () => sendInterrupt("agent-1"), "agent_send", { sessionId: "agent-1", command: { type: "interrupt" } }],
  ])("%s", async (_name, call, command, args) => {
    await call();
    expect(bridge.invoke).toHaveBeenCalledWith(command, args);
    // No key with an undefined value reaches the bridge.
    expect(JSON.stringify(bridge.invoke.mock.calls[0]![1])).toBe(JSON.stringify(args));
  });

  it("sends lone surrogates as U+FFFD, at any depth, and keeps pairs", async () => {
    await agentSend("agent-1", {
      type: "tool_exec_result",
      correlationId: "t\uD800",
      ok: true,
      result: { list: ["a\uDC00b", "😀"] },
    });
    await agentStart("/p\uDBFF", null, "x\uDFFF");
    expect(bridge.invoke.mock.calls).toEqual([
      [
        "agent_send",
        {
          sessionId: "agent-1",
          command: { type: "tool_exec_result", correlationId: "t\uFFFD", ok: true, result: { list: ["a\uFFFDb", "😀"] } },
        },
      ],
      ["agent_start", { projectPath: "/p\uFFFD", resume: null, issueContext: "x\uFFFD" }],
    ]);
  });

  it("passes a failed call's error on", async () => {
    bridge.invoke.mockRejectedValue("no live agent session: agent-9");
    await expect(sendUserMessage("agent-9", "hi")).rejects.toBe("no live agent session: agent-9");
  });
});

describe("listenAgentEvents", () => {
  it("resolves only once the subscription is live, then hands over parsed events and drops the rest", async () => {
    const live = deferred<() => void>();
    const unlisten = vi.fn();
    let deliver: (payload: unknown) => void = () => {};
    bridge.listen.mockImplementation((_name: string, handler: (payload: unknown) => void) => {
      deliver = handler;
      return live.promise;
    });
    const events: unknown[] = [];
    let resolved = false;
    const subscription = listenAgentEvents("agent-3", (event) => events.push(event)).then((end) => {
      resolved = true;
      return end;
    });
    await Promise.resolve();
    expect(bridge.listen).toHaveBeenCalledWith("agent://agent-3", expect.any(Function));
    expect(resolved).toBe(false);
    live.resolve(unlisten);
    const end = await subscription;

    for (const payload of ['{"type":"assistant_delta","text":"hi"}', "not json", '{"type":', 42, '"text"', '{"type":"result"}'])
      deliver(payload);
    expect(events).toEqual([{ type: "assistant_delta", text: "hi" }, "text", { type: "result" }]);
    end();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it("works with a listen that answers at once", async () => {
    const unlisten = vi.fn();
    bridge.listen.mockReturnValue(unlisten);
    const end = await listenAgentEvents("agent-0", () => {});
    end();
    expect(unlisten).toHaveBeenCalled();
  });
});
