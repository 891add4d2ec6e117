import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, fireEvent, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../test-utils";

const host = vi.hoisted(() => ({ current: null as unknown as import("./fake-agent-host").FakeAgentHost }));
vi.mock("../../lib/platform", async () => {
  const { createFakeAgentHost } = await import("./fake-agent-host");
  host.current = createFakeAgentHost();
  return {
    GAP_EVENT: "quarn://gap",
    invoke: (command: string, args?: Record<string, unknown>) => host.current.invoke(command, args),
    listen: (name: string, handler: (payload: unknown) => void) => host.current.listen(name, handler),
    onFocusChanged: () => () => {},
  };
});

import { queryKeys } from "../../lib/api";
import { createQueryClient } from "../../lib/query-client";
import type { IssueCache } from "../../lib/types";
import { resetMessageIdsForTest } from "./message-ids";
import { LONGEST_WAIT_MS } from "./after-page-queries";
import { FIRST_RETRY_MS, preloadAgentSessions } from "./sessions";
import { shutdownAllLinks } from "./session-link";
import { forgetBackgroundSessionsForTest } from "./background";
import { STOP_TIMEOUT_MS, useAgentSessionController, type AgentSessionOptions } from "./session-controller";
import type { AgentSession, ChatMessage } from "./types";

const PROJECT = "/w/p";
const SCOPE = `project:${PROJECT}`;
const fake = () => host.current;

const init = (sdkSessionId = "sdk-1") => ({
  type: "session_init",
  sdkSessionId,
  model: "m",
  skills: [],
  slashCommands: [],
  tools: [],
  apiKeySource: "none",
});
const result = (cost = 0.1) => ({ type: "result", isError: false, totalCostUsd: cost, subtype: "success" });

/** Lets every pending promise chain run. */
async function settle() {
  for (let i = 0; i < 10; i += 1) await act(async () => Promise.resolve());
}

function clientWith(stored: Record<string, AgentSession> = {}, cache?: IssueCache): QueryClient {
  const client = createQueryClient();
  client.setQueryData(queryKeys.agentSessions, stored);
  if (cache) client.setQueryData(queryKeys.issues(PROJECT), cache);
  return client;
}

function mount(client: QueryClient, options: Partial<AgentSessionOptions> = {}) {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
  return renderHook(() => useAgentSessionController({ projectPath: PROJECT, ...options }), { wrapper });
}

const storedOf = (client: QueryClient) => client.getQueryData<Record<string, AgentSession>>(queryKeys.agentSessions)![SCOPE];
const contents = (messages: readonly ChatMessage[]) => messages.map((m) => `${m.role}:${m.content}`);

beforeEach(() => {
  fake().reset();
  forgetBackgroundSessionsForTest();
  resetMessageIdsForTest();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  shutdownAllLinks();
});

describe("a conversation", () => {
  it("starts a sidecar on the first message, subscribes before sending, streams and stores the reply", async () => {
    const client = clientWith();
    const { result: chat } = mount(client);
    await settle();
    await act(() => chat.current.ask("  hello  "));
    await settle();
    // The subscription is in place before the message goes out.
    expect(
      fake()
        .calls.filter(([command]) => command.startsWith("agent_") || command === "listen")
        .map(([command, args]) => (command === "listen" ? `listen ${String(args.name)}` : command)),
    ).toEqual(["agent_start", "listen quarn://gap", "listen agent://agent-0", "agent_send"]);
    expect(fake().called("agent_start")).toEqual([{ projectPath: PROJECT, resume: null, issueContext: null }]);
    expect(fake().commandsSent("agent-0")).toEqual([{ type: "user_message", text: "hello" }]);
    expect(storedOf(client)!.messages.map((m) => m.id)).toEqual(["m1"]);

    act(() => {
      fake().emit("agent-0", init());
      for (const text of ["Hel", "lo", "!"]) fake().emit("agent-0", { type: "assistant_delta", text });
    });
    expect(chat.current.state.phase).toBe("streaming");
    expect(chat.current.state.messages.at(-1)).toMatchObject({ id: "m2", content: "Hello!", streaming: true });
    act(() => fake().emit("agent-0", result(0.25)));
    await settle();
    expect(chat.current.state).toMatchObject({ phase: "ready", cost: 0.25 });
    expect(storedOf(client)).toMatchObject({ sdkSessionId: "sdk-1", cost: 0.25 });
    expect(contents(storedOf(client)!.messages)).toEqual(["user:hello", "assistant:Hello!"]);
  });

  it("marks a reply whose events the host's stream lost, in the list and in what is stored", async () => {
    const client = clientWith();
    const { result: chat } = mount(client);
    await settle();
    await act(() => chat.current.ask("hello"));
    act(() => {
      fake().emit("agent-0", init());
      fake().emit("agent-0", { type: "assistant_delta", text: "The first part, " });
      // A line of the sidecar that names the gap is no gap.
      fake().emit("agent-0", { type: "quarn:stream_gap" });
    });
    expect(chat.current.state.messages.at(-1)!.incomplete).toBeUndefined();
    act(() => {
      fake().emitGap(7, 9);
      fake().emit("agent-0", { type: "assistant_delta", text: "the last part." });
      fake().emit("agent-0", result());
    });
    await settle();
    expect(chat.current.state.messages.at(-1)).toMatchObject({ content: "The first part, the last part.", incomplete: true });
    expect(storedOf(client)!.messages.at(-1)).toMatchObject({ role: "assistant", incomplete: true });
    // The next turn is whole again.
    await act(() => chat.current.ask("again"));
    act(() => {
      fake().emit("agent-0", { type: "assistant_delta", text: "All of it." });
      fake().emit("agent-0", result());
    });
    await settle();
    expect(storedOf(client)!.messages.map((m) => m.incomplete ?? false)).toEqual([false, true, false, false]);
  });

  it("starts a new sidecar with the resume handle after the last one ended, with the issue context", async () => {
    const client = clientWith();
    const issue = { id: "p-7", title: "T", status: "open", priority: 1 };
    const { result: chat } = mount(client, { issueId: "p-7", issue });
    await settle();
    expect(chat.current.scopeKey).toBe(`issue:${PROJECT}:p-7`);
    expect(chat.current.scopeLabel).toBe("7");
    await act(() => chat.current.ask("one"));
    act(() => {
      fake().emit("agent-0", init("sdk-9"));
      fake().emit("agent-0", result());
      fake().emit("agent-0", { type: "terminated", code: 0 });
    });
    expect(fake().listening("agent-0")).toBe(false);
    await act(() => chat.current.ask("two"));
    await settle();
    const starts = fake().called("agent_start");
    expect(starts.map((s) => s.resume)).toEqual([null, "sdk-9"]);
    expect(String(starts[1]!.issueContext)).toContain("id: p-7");
    expect(fake().commandsSent("agent-1")).toEqual([{ type: "user_message", text: "two" }]);
  });

  it.each([
    ["no live agent session: agent-0", true],
    ["failed to write to agent sidecar: Broken pipe", true],
    ["something else", false],
  ])("a send failing with %j shuts the sidecar down: %s", async (error, dead) => {
    const client = clientWith();
    const { result: chat } = mount(client);
    await settle();
    await act(() => chat.current.ask("one"));
    act(() => {
      fake().emit("agent-0", init("sdk-2"));
      fake().emit("agent-0", result());
    });
    fake().answers.agent_send = () => Promise.reject(error);
    await act(() => chat.current.ask("two"));
    await settle();
    expect(chat.current.state.phase).toBe("error");
    expect(chat.current.state.messages.at(-1)!.error).toEqual({ kind: "spawn", message: error });
    expect(fake().called("agent_shutdown")).toEqual(dead ? [{ sessionId: "agent-0" }] : []);

    delete fake().answers.agent_send;
    await act(() => chat.current.ask("three"));
    await settle();
    expect(
      fake()
        .called("agent_start")
        .map((s) => s.resume),
    ).toEqual(dead ? [null, "sdk-2"] : [null]);
  });

  it("shuts down a sidecar whose start answers after the chat was reset", async () => {
    const client = clientWith();
    const start = deferred<string>();
    fake().answers.agent_start = () => start.promise;
    const { result: chat } = mount(client);
    await settle();
    let asked!: Promise<void>;
    act(() => {
      asked = chat.current.ask("hello");
    });
    await act(() => chat.current.reset());
    start.resolve("agent-5");
    await act(() => asked);
    await settle();
    expect(fake().called("agent_shutdown")).toEqual([{ sessionId: "agent-5" }]);
    expect(fake().listening("agent-5")).toBe(false);
    expect(fake().called("agent_send")).toEqual([]);
    expect(chat.current.state.messages).toEqual([]);
  });

  it("shuts down a sidecar whose start answers after the page was left", async () => {
    const client = clientWith();
    const start = deferred<string>();
    fake().answers.agent_start = () => start.promise;
    const { result: chat, unmount } = mount(client);
    await settle();
    let asked!: Promise<void>;
    act(() => {
      asked = chat.current.ask("hello");
    });
    unmount();
    start.resolve("agent-5");
    await asked;
    await settle();
    expect(fake().called("agent_shutdown")).toEqual([{ sessionId: "agent-5" }]);
    expect(fake().called("agent_send")).toEqual([]);
  });

  it("numbers new messages above the highest restored id", async () => {
    const stored: AgentSession = {
      sdkSessionId: "sdk-3",
      cost: 1,
      updatedAt: 1,
      messages: [
        { id: "m41", role: "user", content: "old" },
        { id: "m42", role: "assistant", content: "reply" },
        { id: "assistant-2", role: "assistant", content: "more" },
      ],
    };
    const client = clientWith({ [SCOPE]: stored });
    const { result: chat } = mount(client);
    await settle();
    expect(chat.current.state.phase).toBe("ready");
    await act(() => chat.current.ask("new"));
    expect(chat.current.state.messages.slice(-2).map((m) => m.id)).toEqual(["m43", "m44"]);
    expect(fake().called("agent_start")[0]!.resume).toBe("sdk-3");
  });
});

describe("approvals, questions and tools", () => {
  const cache: IssueCache = {
    fetched_at: "",
    issues: [{ id: "p-1", title: "One", status: "open", priority: 2 }],
    blocked_ids: [],
    order: null,
    archived_ids: [],
  };

  async function turn(client = clientWith({}, cache)) {
    const mounted = mount(client);
    await settle();
    await act(() => mounted.result.current.ask("go"));
    act(() => fake().emit("agent-0", init()));
    return { ...mounted, client };
  }

  it.each([
    ["mcp__quarn__create_issue", true],
    ["mcp__quarn__reorder_board", true],
    ["mcp__quarn__get_board", true],
    ["mcp__quarn__list_issues", true],
    ["mcp__quarn__create_issue_v2", false],
    ["mcp__other__create_issue", false],
    ["Bash", false],
  ])("with the switch on, %s is approved automatically: %s", async (toolName, automatic) => {
    const { result: chat } = await turn();
    act(() => chat.current.setAutoApproveCards(true));
    act(() => fake().emit("agent-0", { type: "approval_request", correlationId: "c1", toolName, input: { title: "x" } }));
    const card = chat.current.state.messages.find((m) => m.id === "c1")!.tool!;
    expect(card.status).toBe(automatic ? "running" : "pending");
    expect(card.autoApproved).toBe(automatic ? true : undefined);
    expect(
      fake()
        .commandsSent("agent-0")
        .filter((c) => c.type === "approval_decision"),
    ).toEqual(automatic ? [{ type: "approval_decision", correlationId: "c1", allow: true }] : []);
  });

  it("runs an approved board write with the arguments the sidecar forwards and sends its result", async () => {
    const created = {
      id: "p-2",
      cache: { ...cache, issues: [...cache.issues, { id: "p-2", title: "New", status: "open", priority: 1 }] },
    };
    fake().answers.create_issue = () => created;
    const { result: chat, client } = await turn();
    // The agent's input as the card shows it, and the tool's arguments as the sidecar maps them.
    const input = { title: "New", priority: 1, acceptance_criteria: "done when done", labels: ["x"] };
    const args = { title: "New", priority: "1", acceptance: "done when done", labels: ["x"] };
    act(() =>
      fake().emit("agent-0", { type: "approval_request", correlationId: "c1", toolName: "mcp__quarn__create_issue", input }),
    );
    act(() => chat.current.approve("c1", true));
    act(() => fake().emit("agent-0", { type: "tool_exec_request", correlationId: "c1", tool: "create_issue", args }));
    await settle();
    expect(fake().called("create_issue")).toEqual([{ projectPath: PROJECT, input: args }]);
    expect(fake().commandsSent("agent-0").slice(-2)).toEqual([
      { type: "approval_decision", correlationId: "c1", allow: true },
      { type: "tool_exec_result", correlationId: "c1", ok: true, result: { id: "p-2" } },
    ]);
    expect(chat.current.state.messages.find((m) => m.id === "c1")!.tool).toMatchObject({
      status: "running",
      result: { id: "p-2" },
    });
    expect(client.getQueryData<IssueCache>(queryKeys.issues(PROJECT))!.issues).toHaveLength(2);
  });

  it("runs a brokered write the sidecar forwards without an approval request, keys the back end ignores included", async () => {
    fake().answers.update_issue = () => ({ id: "p-1", cache });
    const { result: chat } = await turn();
    const args = { id: "p-1", title: "Renamed", colour: "red" };
    act(() => fake().emit("agent-0", { type: "tool_use", id: "u1", name: "mcp__quarn__update_issue", input: args }));
    act(() => fake().emit("agent-0", { type: "tool_exec_request", correlationId: "u1", tool: "update_issue", args }));
    await settle();
    expect(fake().called("update_issue")).toEqual([{ projectPath: PROJECT, input: args }]);
    expect(fake().commandsSent("agent-0").at(-1)).toEqual({
      type: "tool_exec_result",
      correlationId: "u1",
      ok: true,
      result: { id: "p-1" },
    });
    expect(chat.current.state.messages.find((m) => m.id === "u1")!.tool!.resultError).toBeUndefined();
  });

  it("sends the back end's refusal of a write as the tool's error", async () => {
    fake().answers.create_issue = () => {
      throw "invalid args `input` for command `create_issue`: missing field `title`";
    };
    const { result: chat } = await turn();
    act(() =>
      fake().emit("agent-0", { type: "tool_exec_request", correlationId: "c9", tool: "create_issue", args: { name: "x" } }),
    );
    await settle();
    expect(fake().commandsSent("agent-0").at(-1)).toEqual({
      type: "tool_exec_result",
      correlationId: "c9",
      ok: false,
      error: "invalid args `input` for command `create_issue`: missing field `title`",
    });
    expect(chat.current.state.messages.find((m) => m.id === "c9")).toBeUndefined();
  });

  it("answers a read tool from the cache without asking", async () => {
    const { result: chat } = await turn();
    act(() => fake().emit("agent-0", { type: "tool_use", id: "r1", name: "mcp__quarn__list_issues", input: {} }));
    act(() => fake().emit("agent-0", { type: "tool_exec_request", correlationId: "r1", tool: "list_issues", args: null }));
    await settle();
    expect(fake().commandsSent("agent-0").at(-1)).toEqual({
      type: "tool_exec_result",
      correlationId: "r1",
      ok: true,
      result: [{ id: "p-1", title: "One", status: "open", priority: 2 }],
    });
    expect(chat.current.state.messages.find((m) => m.id === "r1")!.tool!.result).toHaveLength(1);
  });

  it("sends a question's answers", async () => {
    const { result: chat } = await turn();
    act(() =>
      fake().emit("agent-0", {
        type: "question_request",
        correlationId: "q1",
        question: "Which?",
        options: [{ label: "A" }],
        multiSelect: false,
      }),
    );
    act(() => chat.current.answerQuestion("q1", ["A", "and more"]));
    expect(fake().commandsSent("agent-0").at(-1)).toEqual({
      type: "question_answer",
      correlationId: "q1",
      answers: ["A", "and more"],
    });
    expect(chat.current.state.messages.at(-1)!.question).toMatchObject({ status: "answered", answers: ["A", "and more"] });
  });

  it("cancels instead of pretending to send when no session is live", async () => {
    const { result: chat } = await turn();
    act(() => {
      fake().emit("agent-0", { type: "approval_request", correlationId: "c1", toolName: "Bash", input: {} });
      fake().emit("agent-0", { type: "question_request", correlationId: "q1", question: "?", options: [], multiSelect: false });
    });
    // The sidecar's end cancels both; a late click sends nothing.
    act(() => fake().emit("agent-0", { type: "terminated", code: 1 }));
    const before = fake().calls.length;
    act(() => chat.current.approve("c1", true));
    act(() => chat.current.answerQuestion("q1", ["x"]));
    expect(fake().calls.length).toBe(before);
    expect(chat.current.state.messages.find((m) => m.id === "c1")!.tool!.status).toBe("cancelled");
    expect(chat.current.state.messages.find((m) => m.id === "q1")!.question!.status).toBe("cancelled");
  });
});

describe("stop", () => {
  it("interrupts, cancels waiting prompts and stays busy until the sidecar ends the turn", async () => {
    const { result: chat } = mount(clientWith());
    await settle();
    await act(() => chat.current.ask("go"));
    act(() => fake().emit("agent-0", { type: "approval_request", correlationId: "c1", toolName: "Bash", input: {} }));
    act(() => chat.current.stop());
    expect(fake().commandsSent("agent-0").at(-1)).toEqual({ type: "interrupt" });
    expect(chat.current.state.phase).toBe("streaming");
    expect(chat.current.state.messages.find((m) => m.id === "c1")!.tool!.status).toBe("cancelled");
    act(() =>
      fake().emit("agent-0", {
        type: "result",
        isError: true,
        totalCostUsd: 0,
        resultText: "interrupted",
        subtype: "interrupted",
      }),
    );
    expect(chat.current.state.phase).toBe("error");
    expect(fake().called("agent_shutdown")).toEqual([]);
  });

  it("shuts a sidecar that does not answer down after the timeout", async () => {
    vi.useFakeTimers();
    const { result: chat } = mount(clientWith());
    await act(async () => vi.advanceTimersByTimeAsync(0));
    await act(() => chat.current.ask("go"));
    act(() => fake().emit("agent-0", { type: "assistant_delta", text: "working" }));
    act(() => chat.current.stop());
    await act(async () => vi.advanceTimersByTimeAsync(STOP_TIMEOUT_MS - 1));
    expect(chat.current.state.phase).toBe("streaming");
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(chat.current.state.phase).toBe("error");
    expect(chat.current.state.messages.at(-1)).toMatchObject({ content: "working", error: { kind: "interrupt" } });
    expect(fake().called("agent_shutdown")).toEqual([{ sessionId: "agent-0" }]);
    expect(fake().listening("agent-0")).toBe(false);
  });
});

describe("leaving and returning", () => {
  it("lets a turn finish in the background and shows the finished reply on return", async () => {
    const client = clientWith();
    const first = mount(client);
    await settle();
    await act(() => first.result.current.ask("go"));
    act(() => fake().emit("agent-0", { type: "assistant_delta", text: "part" }));
    first.unmount();
    expect(fake().listening("agent-0")).toBe(true);
    fake().emit("agent-0", { type: "assistant_delta", text: " and the rest" });
    fake().emit("agent-0", result(0.5));
    await settle();
    expect(fake().called("agent_shutdown")).toEqual([{ sessionId: "agent-0" }]);
    expect(contents(storedOf(client)!.messages)).toEqual(["user:go", "assistant:part and the rest"]);

    const second = mount(client);
    await settle();
    expect(contents(second.result.current.state.messages)).toEqual(["user:go", "assistant:part and the rest"]);
  });

  it("marks a reply cut while the turn finished in the background", async () => {
    const client = clientWith();
    const first = mount(client);
    await settle();
    await act(() => first.result.current.ask("go"));
    act(() => fake().emit("agent-0", { type: "assistant_delta", text: "part" }));
    first.unmount();
    fake().emitGap(3, 4);
    fake().emit("agent-0", { type: "assistant_delta", text: " end" });
    fake().emit("agent-0", result(0.5));
    await settle();
    expect(storedOf(client)!.messages.at(-1)).toMatchObject({ content: "part end", incomplete: true });
  });

  it("adopts a turn still running in the background: same session, the final reply kept", async () => {
    const client = clientWith();
    const first = mount(client);
    await settle();
    await act(() => first.result.current.ask("go"));
    act(() => fake().emit("agent-0", init("sdk-4")));
    act(() => fake().emit("agent-0", { type: "assistant_delta", text: "part" }));
    first.unmount();
    fake().emit("agent-0", { type: "assistant_delta", text: " two" });

    const second = mount(client);
    await settle();
    expect(second.result.current.state.phase).toBe("streaming");
    act(() => fake().emit("agent-0", { type: "assistant_delta", text: " three" }));
    act(() => fake().emit("agent-0", result(0.5)));
    await settle();
    expect(contents(second.result.current.state.messages)).toEqual(["user:go", "assistant:part two three"]);
    expect(contents(storedOf(client)!.messages)).toEqual(["user:go", "assistant:part two three"]);
    expect(fake().called("agent_shutdown")).toEqual([]);

    await act(() => second.result.current.ask("next"));
    await settle();
    expect(fake().called("agent_start")).toHaveLength(1);
    expect(fake().commandsSent("agent-0").at(-1)).toEqual({ type: "user_message", text: "next" });
  });

  it("saves a waiting approval as cancelled and stops the sidecar when the page is left", async () => {
    const client = clientWith();
    const chat = mount(client);
    await settle();
    await act(() => chat.result.current.ask("go"));
    act(() =>
      fake().emit("agent-0", { type: "approval_request", correlationId: "c1", toolName: "Bash", input: { command: "rm" } }),
    );
    chat.unmount();
    await settle();
    expect(fake().called("agent_shutdown")).toEqual([{ sessionId: "agent-0" }]);
    expect(storedOf(client)!.messages.find((m) => m.id === "c1")!.tool!.status).toBe("cancelled");
  });
});

describe("a save the back end refuses", () => {
  it("is shown with its text, also after a turn that ended in the background, until a save succeeds", async () => {
    const client = clientWith();
    fake().answers.save_agent_session = () => Promise.reject("failed to persist agent session: database or disk is full");
    const first = mount(client);
    await settle();
    await act(() => first.result.current.ask("go"));
    await settle();
    expect(first.result.current.saveError).toBe("failed to persist agent session: database or disk is full");

    // The page is left during the turn; the background save fails as well and is shown on return.
    fake().answers.save_agent_session = () => Promise.reject("save_agent_session: the host answered HTTP 413");
    first.unmount();
    fake().emit("agent-0", result());
    await settle();
    const second = mount(client);
    await settle();
    expect(second.result.current.saveError).toBe("save_agent_session: the host answered HTTP 413");

    delete fake().answers.save_agent_session;
    await act(() => second.result.current.ask("again"));
    await settle();
    expect(second.result.current.saveError).toBeNull();
  });
});

describe("whole-conversation actions", () => {
  const stored: AgentSession = {
    sdkSessionId: "sdk-old",
    cost: 1,
    updatedAt: 1,
    messages: [{ id: "m1", role: "user", content: "old question" }],
  };

  it.each([
    ["succeeds", true],
    ["fails", false],
  ])("New session when the archive %s", async (_name, archived) => {
    const client = clientWith({ [SCOPE]: stored });
    fake().answers.archive_agent_session = () => (archived ? null : Promise.reject("failed to archive agent session: full"));
    const { result: chat } = mount(client);
    await settle();
    let outcome!: boolean;
    await act(async () => {
      outcome = await chat.current.reset();
    });
    await settle();
    expect(outcome).toBe(archived);
    expect(fake().called("clear_agent_session").length > 0).toBe(archived);
    expect(contents(chat.current.state.messages)).toEqual(archived ? [] : ["user:old question"]);
    expect(storedOf(client) === undefined).toBe(archived);
  });

  it.each([
    ["succeeds", true],
    ["fails", false],
  ])("saving a temporary chat when the archive %s", async (_name, archived) => {
    const client = clientWith({ [SCOPE]: stored });
    const { result: chat } = mount(client);
    await settle();
    act(() => chat.current.startTemporary());
    expect(chat.current.ephemeral).toBe(true);
    await act(() => chat.current.ask("temporary"));
    fake().answers.archive_agent_session = () => (archived ? null : Promise.reject("no"));
    let outcome!: boolean;
    await act(async () => {
      outcome = await chat.current.saveTemporary();
    });
    expect(outcome).toBe(archived);
    expect(chat.current.ephemeral).toBe(!archived);
    expect(contents(chat.current.state.messages)).toEqual(archived ? ["user:old question"] : ["user:temporary", "assistant:"]);
    // Nothing of the temporary chat was stored live.
    expect(contents(storedOf(client)!.messages)).toEqual(["user:old question"]);
  });

  it.each([
    ["the live save succeeds", true],
    ["the live save fails", false],
  ])("resuming an archived conversation when %s", async (_name, saved) => {
    const client = clientWith();
    const archivedSession = {
      sdkSessionId: "sdk-a",
      cost: 3,
      updatedAt: 2,
      messages: [
        { id: "m7", role: "user", content: "archived" },
        { id: "x", role: "tool" },
      ],
    };
    fake().answers.load_archived_agent_session = () => archivedSession;
    const { result: chat } = mount(client);
    await settle();
    if (!saved) fake().answers.save_agent_session = () => Promise.reject("failed to persist agent session: locked");
    let outcome!: boolean;
    await act(async () => {
      outcome = await chat.current.resumeArchived("uid-1");
    });
    expect(outcome).toBe(saved);
    // The malformed entry is dropped when read.
    expect(contents(chat.current.state.messages)).toEqual(["user:archived"]);
    expect(fake().called("delete_archived_agent_session")).toEqual(saved ? [{ uid: "uid-1" }] : []);
    await act(() => chat.current.ask("again"));
    expect(fake().called("agent_start")[0]!.resume).toBe("sdk-a");
    expect(chat.current.state.messages.slice(-2).map((m) => m.id)).toEqual(["m8", "m9"]);
  });

  it("keeps the stored conversation while temporary and brings it back afterwards", async () => {
    const client = clientWith({ [SCOPE]: stored });
    const { result: chat } = mount(client);
    await settle();
    act(() => chat.current.startTemporary());
    await act(() => chat.current.ask("not stored"));
    act(() => fake().emit("agent-0", result()));
    await settle();
    expect(fake().called("agent_start")[0]!.resume).toBeNull();
    expect(contents(storedOf(client)!.messages)).toEqual(["user:old question"]);
    act(() => chat.current.endTemporary());
    expect(contents(chat.current.state.messages)).toEqual(["user:old question"]);
    expect(fake().called("agent_shutdown")).toEqual([{ sessionId: "agent-0" }]);
  });
});

describe("the page around the chat", () => {
  it("stops the page's sidecars when the page goes away", async () => {
    const { result: chat } = mount(clientWith());
    await settle();
    await act(() => chat.current.ask("go"));
    act(() => {
      window.dispatchEvent(new Event("pagehide"));
    });
    expect(fake().called("agent_shutdown")).toEqual([{ sessionId: "agent-0" }]);
  });

  it("toggles the sheet and starts a new session from the keyboard, also from a text field", async () => {
    const { result: chat } = mount(clientWith());
    await settle();
    const field = document.createElement("textarea");
    document.body.append(field);
    field.focus();
    act(() => {
      fireEvent.keyDown(field, { key: "j", code: "KeyJ", ctrlKey: true });
    });
    expect(chat.current.isOpen).toBe(true);
    await act(() => chat.current.ask("hello"));
    act(() => fake().emit("agent-0", result()));
    await settle();
    await act(async () => {
      fireEvent.keyDown(field, { key: "J", code: "KeyJ", ctrlKey: true, shiftKey: true });
    });
    await settle();
    expect(chat.current.state.messages).toEqual([]);
    expect(fake().called("archive_agent_session")).toHaveLength(1);
    field.remove();
  });

  it("keeps a stored width of at least 360 and clamps what is set", async () => {
    window.localStorage.setItem("quarn.agentSheetWidth", "500");
    const { result: chat } = mount(clientWith());
    expect(chat.current.width).toBe(500);
    act(() => chat.current.setWidth(100));
    expect(chat.current.width).toBe(360);
    expect(window.localStorage.getItem("quarn.agentSheetWidth")).toBe("360");
    window.localStorage.removeItem("quarn.agentSheetWidth");
  });
});

describe("after a failed preload", () => {
  it("saves and clears nothing until the stored conversations are known, then restores them", async () => {
    vi.useFakeTimers();
    const stored: AgentSession = {
      sdkSessionId: "sdk-s",
      cost: 1,
      updatedAt: 1,
      messages: [{ id: "m5", role: "user", content: "kept" }],
    };
    let failing = true;
    const poisoned = () => Promise.reject("sessions db mutex poisoned");
    fake().answers.list_agent_sessions = () =>
      failing ? poisoned() : { [SCOPE]: { cost: 1, messageCount: 1, revision: "r1", sdkSessionId: "sdk-s", updatedAt: 1 } };
    fake().answers.load_agent_session = () => (failing ? poisoned() : { ...stored, revision: "r1" });
    const client = createQueryClient();
    await preloadAgentSessions(client);
    const { result: chat } = mount(client);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(chat.current.state.messages).toEqual([]);
    expect(fake().called("clear_agent_session")).toEqual([]);
    expect(fake().called("save_agent_session")).toEqual([]);

    failing = false;
    await act(async () => vi.advanceTimersByTimeAsync(FIRST_RETRY_MS));
    expect(contents(chat.current.state.messages)).toEqual(["user:kept"]);
    expect(fake().called("clear_agent_session")).toEqual([]);
    await act(() => chat.current.ask("more"));
    expect(fake().called("agent_start")[0]!.resume).toBe("sdk-s");
  });
});

describe("a stored conversation loaded when the chat mounts", () => {
  const stored: AgentSession = {
    sdkSessionId: "sdk-s",
    cost: 1,
    updatedAt: 1,
    messages: [
      { id: "m1", role: "user", content: "first question" },
      { id: "m2", role: "assistant", content: "first answer", at: 5 },
    ],
  };

  /** A page whose preload listed the conversation; its load waits for the test. */
  async function pageWithStoredConversation(pageLoad?: Promise<unknown>) {
    const load = deferred<unknown>();
    fake().answers.list_agent_sessions = () => ({
      [SCOPE]: { cost: 1, messageCount: 2, revision: "r1", sdkSessionId: "sdk-s", updatedAt: 1 },
    });
    fake().answers.load_agent_session = () => load.promise;
    const client = createQueryClient();
    await preloadAgentSessions(client);
    // The page's own load (its issues), when the test gives one.
    if (pageLoad) void client.prefetchQuery({ queryKey: queryKeys.issues(PROJECT), queryFn: () => pageLoad });
    const { result: chat } = mount(client);
    await settle();
    return { chat, client, arrive: () => load.resolve({ ...stored, revision: "r1" }) };
  }
  const loadsAsked = () => fake().called("load_agent_session");

  it("counts it while it loads, shows it when it arrives and saves none of its messages again", async () => {
    const { chat, arrive } = await pageWithStoredConversation();
    await vi.waitFor(() => expect(loadsAsked()).toEqual([{ scopeKey: SCOPE }]));
    expect(chat.current.loadingConversation).toBe(true);
    expect(chat.current.state.messages).toEqual([]);
    expect(fake().called("save_agent_session")).toEqual([]);

    await act(async () => arrive());
    await settle();
    expect(chat.current.loadingConversation).toBe(false);
    expect(contents(chat.current.state.messages)).toEqual(["user:first question", "assistant:first answer"]);
    // The save after hydration builds on the loaded conversation and sends none of it.
    expect(fake().called("save_agent_session")).toEqual([
      expect.objectContaining({
        base: { messageCount: 2, revision: "r1" },
        keep: 2,
        session: expect.objectContaining({ messages: [] }),
      }),
    ]);
  });

  it("is loaded once the page's own loads are done, or after the longest wait", async () => {
    const issues = deferred<IssueCache>();
    await pageWithStoredConversation(issues.promise);
    // Proven to ask once nothing else loads (the test above); here the issue list is on its way.
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(loadsAsked()).toEqual([]);
    await act(async () =>
      issues.resolve({ issues: [], blocked_ids: [], archived_ids: [], order: null } as unknown as IssueCache),
    );
    await vi.waitFor(() => expect(loadsAsked()).toHaveLength(1));

    shutdownAllLinks();
    fake().reset();
    vi.useFakeTimers();
    await pageWithStoredConversation(new Promise(() => {}));
    await act(async () => vi.advanceTimersByTimeAsync(LONGEST_WAIT_MS - 1));
    expect(loadsAsked()).toEqual([]);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(loadsAsked()).toHaveLength(1);
  });

  it.each([
    ["a message sent", async (chat: ReturnType<typeof mount>["result"]) => chat.current.ask("and then?")],
    ["New session", async (chat: ReturnType<typeof mount>["result"]) => void (await chat.current.reset())],
  ])("%s before it arrives comes after it, never over it", async (name, run) => {
    const { chat, arrive } = await pageWithStoredConversation();
    let done = false;
    let pending!: Promise<void>;
    act(() => {
      pending = run(chat).then(() => void (done = true));
    });
    await settle();
    expect(done).toBe(false);
    expect(fake().called("save_agent_session")).toEqual([]);
    expect(fake().called("clear_agent_session")).toEqual([]);
    expect(fake().called("agent_start")).toEqual([]);

    await act(async () => {
      arrive();
      await pending;
    });
    await settle();
    expect(done).toBe(true);
    if (name === "New session") {
      // The stored conversation went to the archive before the scope was cleared.
      expect(fake().called("archive_agent_session")[0]!.session).toMatchObject({ messages: stored.messages });
      const writes = fake()
        .calls.map(([command]) => command)
        .filter((c) => c === "archive_agent_session" || c === "clear_agent_session");
      expect(writes[0]).toBe("archive_agent_session");
      expect(writes.slice(1).every((c) => c === "clear_agent_session")).toBe(true);
    } else {
      expect(contents(chat.current.state.messages)).toEqual([
        "user:first question",
        "assistant:first answer",
        "user:and then?",
        "assistant:",
      ]);
      const saved = fake().called("save_agent_session");
      // Sent as a tail over the loaded conversation: only the new message goes out.
      expect(saved[0]).toMatchObject({ base: { messageCount: 2, revision: "r1" }, keep: 2 });
      expect((saved[0]!.session as AgentSession).messages.map((m) => m.content)).toEqual(["and then?"]);
    }
  });
});
