import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn(), pickFolder: vi.fn() }));
vi.mock("../../lib/platform", () => bridge);

import { queryKeys, STALE_SESSION_BASE } from "../../lib/api";
import { createQueryClient } from "../../lib/query-client";
import {
  agentSessionKnown,
  agentSessionsLoaded,
  archiveAgentSession,
  clearAgentSession,
  FIRST_RETRY_MS,
  getAgentSession,
  issueScopeKey,
  loadAgentSession,
  onAgentSessionsChange,
  preloadAgentSessions,
  projectScopeKey,
  saveAgentSession,
  sessionTitle,
  storedMessageCount,
} from "./sessions";
import { saveFailure } from "./save-failures";
import type { ChatMessage } from "./types";

const user = (content: string, id = "m1"): ChatMessage => ({ id, role: "user", content });
const stored = { sdkSessionId: "s", cost: 1, updatedAt: 2, messages: [{ id: "m1", role: "user", content: "hi" }] };

/** Answers the bridge by command name; a function answer may throw. */
function answer(byCommand: Record<string, unknown>) {
  bridge.invoke.mockImplementation(async (cmd: string) => {
    const value = byCommand[cmd];
    return typeof value === "function" ? (value as () => unknown)() : (value ?? null);
  });
}
/** Lets every write that is ready go out. */
const idle = () => new Promise((resolve) => setTimeout(resolve, 0));
const commandsCalled = () => bridge.invoke.mock.calls.map((call) => call[0] as string);

beforeEach(() => {
  bridge.invoke.mockReset();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
});

describe("scope keys", () => {
  it("names projects and issues", () => {
    expect(projectScopeKey("/w/p")).toBe("project:/w/p");
    expect(issueScopeKey("/w/p", "p-12")).toBe("issue:/w/p:p-12");
  });
});

/** The summary the back end lists for a stored conversation. */
const summaryOf = (
  record: { sdkSessionId: string | null; cost: number | null; updatedAt: number | null; messages: unknown[] },
  revision: string | null = null,
) => ({
  cost: record.cost,
  messageCount: record.messages.length,
  revision,
  sdkSessionId: record.sdkSessionId,
  updatedAt: record.updatedAt,
});

describe("loading", () => {
  const saves = () => bridge.invoke.mock.calls.filter((call) => call[0] === "save_agent_session").map((call) => call[1]);

  it("loads only the summaries before the first render, and a scope's conversation when asked for", async () => {
    const empty = { sdkSessionId: "e", cost: null, updatedAt: 4, messages: [] };
    answer({
      list_agent_sessions: { "project:/p": summaryOf(stored, "r1"), "issue:/p:p-1": summaryOf(empty, "r0") },
      load_agent_session: { ...stored, revision: "r1" },
    });
    const client = createQueryClient();
    await preloadAgentSessions(client);
    expect(commandsCalled()).toEqual(["list_agent_sessions"]);
    expect(agentSessionsLoaded(client)).toBe(true);
    // A stored conversation with messages is counted, but not known until it is loaded.
    expect(agentSessionKnown(client, "project:/p")).toBe(false);
    expect(getAgentSession(client, "project:/p")).toBeNull();
    expect(storedMessageCount(client, "project:/p")).toBe(1);
    // One without messages is known from its summary; a scope that is not listed holds nothing.
    expect(agentSessionKnown(client, "issue:/p:p-1")).toBe(true);
    expect(getAgentSession(client, "issue:/p:p-1")).toEqual({ sdkSessionId: "e", cost: null, updatedAt: 4, messages: [] });
    expect(agentSessionKnown(client, "project:/other")).toBe(true);
    expect(storedMessageCount(client, "project:/other")).toBe(0);

    expect(await loadAgentSession(client, "project:/p")).toBe(true);
    expect(bridge.invoke).toHaveBeenCalledWith("load_agent_session", { scopeKey: "project:/p" });
    expect(getAgentSession(client, "project:/p")).toEqual(stored);
    expect(agentSessionKnown(client, "project:/p")).toBe(true);
    // Loaded once: asking again calls nothing.
    expect(await loadAgentSession(client, "project:/p")).toBe(true);
    expect(commandsCalled().filter((cmd) => cmd === "load_agent_session")).toHaveLength(1);
  });

  it("takes the loaded conversation as the base of the next save, which sends only what changed", async () => {
    const tool = { id: "t1", role: "tool", content: "", tool: { name: "Bash", input: {}, summary: "", status: "pending" } };
    const record = {
      sdkSessionId: "s",
      cost: 1,
      updatedAt: 2,
      messages: [
        { id: "m1", role: "user", content: "hi" },
        { id: "m2", role: "assistant", content: "yo" },
      ],
    };
    answer({
      list_agent_sessions: { "project:/p": summaryOf(record, "r1") },
      load_agent_session: { ...record, revision: "r1" },
      save_agent_session: null,
    });
    const client = createQueryClient();
    await preloadAgentSessions(client);
    await loadAgentSession(client, "project:/p");
    const loaded = getAgentSession(client, "project:/p")!;
    // Saved as loaded (the chat's save when it mounts): nothing but the record's values goes out.
    expect(await saveAgentSession(client, "project:/p", { sdkSessionId: "s", cost: 1, messages: loaded.messages })).toBe(true);
    expect(saves()[0]).toMatchObject({ base: { messageCount: 2, revision: "r1" }, keep: 2, session: { messages: [] } });
    const next = user("more", "m3");
    expect(
      await saveAgentSession(client, "project:/p", { sdkSessionId: "s", cost: 1, messages: [...loaded.messages, next] }),
    ).toBe(true);
    expect(saves()[1]).toMatchObject({
      base: { messageCount: 2, revision: saves()[0].revision },
      keep: 2,
      session: { messages: [next] },
    });

    // A loaded message that is not in its stored form (a card still waiting) is sent again from there.
    const waiting = { ...record, messages: [record.messages[0], tool, record.messages[1]] };
    answer({
      list_agent_sessions: { "project:/q": summaryOf(waiting, "r2") },
      load_agent_session: { ...waiting, revision: "r2" },
      save_agent_session: null,
    });
    const other = createQueryClient();
    await preloadAgentSessions(other);
    await loadAgentSession(other, "project:/q");
    bridge.invoke.mockClear();
    await saveAgentSession(other, "project:/q", {
      sdkSessionId: "s",
      cost: 1,
      messages: getAgentSession(other, "project:/q")!.messages,
    });
    expect(saves()[0]).toMatchObject({ base: { messageCount: 3, revision: "r2" }, keep: 1 });
    expect(saves()[0].session.messages.map((m: ChatMessage) => [m.id, m.tool?.status])).toEqual([
      ["t1", "cancelled"],
      ["m2", undefined],
    ]);
  });

  it.each([
    [
      "a stored message could not be read",
      { messages: [{ id: "m1", role: "user", content: "hi" }, { role: "nobody" }], revision: "r1" },
    ],
    ["it was stored without a revision", { messages: [{ id: "m1", role: "user", content: "hi" }], revision: null }],
  ])("saves whole after loading when %s", async (_name, loaded) => {
    const record = { sdkSessionId: null, cost: null, updatedAt: 1, ...loaded };
    answer({
      list_agent_sessions: { "project:/p": summaryOf(record, loaded.revision) },
      load_agent_session: record,
      save_agent_session: null,
    });
    const client = createQueryClient();
    await preloadAgentSessions(client);
    await loadAgentSession(client, "project:/p");
    const messages = getAgentSession(client, "project:/p")!.messages;
    expect(messages.map((m) => m.id)).toEqual(["m1"]);
    await saveAgentSession(client, "project:/p", { sdkSessionId: null, cost: null, messages });
    expect(saves()[0]).not.toHaveProperty("base");
    expect(saves()[0].session.messages).toEqual([user("hi")]);
  });

  it.each([
    ["an error", () => Promise.reject("sessions db mutex poisoned")],
    ["a value that is no map", () => Promise.resolve([1, 2])],
  ])("after %s, saves and clears nothing until a retry succeeds", async (_name, failure) => {
    vi.useFakeTimers();
    let fail = true;
    answer({
      list_agent_sessions: () => (fail ? failure() : { "project:/p": summaryOf(stored, "r1") }),
      load_agent_session: () => (fail ? failure() : { ...stored, revision: "r1" }),
    });
    const client = createQueryClient();
    await preloadAgentSessions(client);
    expect(client.getQueryData(queryKeys.agentSessions)).toEqual({});
    expect(agentSessionsLoaded(client)).toBe(false);
    expect(agentSessionKnown(client, "project:/other")).toBe(false);

    // Every write while the stored state is unknown tries the scope's load once more and then stops.
    expect(await saveAgentSession(client, "project:/p", { sdkSessionId: null, cost: null, messages: [user("new")] })).toBe(false);
    expect(await saveAgentSession(client, "project:/p", { sdkSessionId: null, cost: null, messages: [] })).toBe(false);
    expect(await clearAgentSession(client, "project:/p")).toBe(false);
    expect(commandsCalled().filter((cmd) => cmd !== "list_agent_sessions" && cmd !== "load_agent_session")).toEqual([]);
    expect(client.getQueryData(queryKeys.agentSessions)).toEqual({});

    // The retries run by themselves; once they succeed the stored conversation is there and writes go out.
    const changed = vi.fn();
    onAgentSessionsChange(client, changed);
    fail = false;
    await vi.advanceTimersByTimeAsync(FIRST_RETRY_MS);
    expect(changed).toHaveBeenCalled();
    expect(agentSessionsLoaded(client)).toBe(true);
    expect(getAgentSession(client, "project:/p")).toEqual(stored);
    expect(await clearAgentSession(client, "project:/p")).toBe(true);
    expect(commandsCalled()).toContain("clear_agent_session");
  });
});

describe("saving, clearing and archiving", () => {
  async function loadedClient() {
    answer({ list_agent_sessions: {} });
    const client = createQueryClient();
    await preloadAgentSessions(client);
    bridge.invoke.mockClear();
    return client;
  }

  it("stores a normalised record in the cache and the database, answering the back end's outcome", async () => {
    const client = await loadedClient();
    answer({ save_agent_session: null });
    const messages: ChatMessage[] = [
      user("hi"),
      { id: "m2", role: "assistant", content: "yo", streaming: true, at: 5 },
      { id: "t", role: "tool", content: "", tool: { name: "Bash", input: {}, summary: "", status: "pending" } },
      { id: "m3", role: "assistant", content: "  " },
    ];
    expect(await saveAgentSession(client, "project:/p", { sdkSessionId: "s", cost: 0.5, messages })).toBe(true);
    const record = getAgentSession(client, "project:/p");
    expect(record).toMatchObject({
      sdkSessionId: "s",
      cost: 0.5,
      messages: [user("hi"), { id: "m2", role: "assistant", content: "yo", at: 5 }, { id: "t", tool: { status: "cancelled" } }],
    });
    expect(record!.messages[1]).not.toHaveProperty("streaming");
    const sent = bridge.invoke.mock.calls.find((call) => call[0] === "save_agent_session")![1];
    expect(sent.session).toBe(client.getQueryData<Record<string, unknown>>(queryKeys.agentSessions)!["project:/p"]);

    answer({ save_agent_session: () => Promise.reject("failed to persist agent session: disk full") });
    expect(await saveAgentSession(client, "project:/p", { sdkSessionId: "s", cost: 1, messages })).toBe(false);
    // The cache keeps the newer record; the database lags until the next save.
    expect(getAgentSession(client, "project:/p")!.cost).toBe(1);
  });

  it("keeps the back end's text of a failed save until a later save or clear of the scope succeeds", async () => {
    const client = await loadedClient();
    const conversation = { sdkSessionId: "s", cost: null, messages: [user("hi")] };
    answer({ save_agent_session: () => Promise.reject("save_agent_session: the host answered HTTP 413") });
    await saveAgentSession(client, "project:/p", conversation);
    expect(saveFailure(client, "project:/p")).toBe("save_agent_session: the host answered HTTP 413");
    expect(saveFailure(client, "project:/other")).toBeNull();

    answer({ save_agent_session: null, clear_agent_session: () => Promise.reject("locked") });
    await saveAgentSession(client, "project:/p", conversation);
    expect(saveFailure(client, "project:/p")).toBeNull();

    // A failed clear is not reported; a clear that succeeds ends an earlier report.
    await clearAgentSession(client, "project:/p");
    expect(saveFailure(client, "project:/p")).toBeNull();
    answer({ save_agent_session: () => Promise.reject(new Error("disk full")), clear_agent_session: null });
    await saveAgentSession(client, "project:/p", conversation);
    expect(saveFailure(client, "project:/p")).toBe("disk full");
    await clearAgentSession(client, "project:/p");
    expect(saveFailure(client, "project:/p")).toBeNull();
  });

  it("sends a save only once the scope's previous save has settled, and reports the newer one's failure", async () => {
    const client = await loadedClient();
    const answers: Array<{ resolve: () => void; reject: (error: string) => void }> = [];
    bridge.invoke.mockImplementation(
      () => new Promise<null>((resolve, reject) => answers.push({ resolve: () => resolve(null), reject })),
    );
    const conversation = { sdkSessionId: "s", cost: null, messages: [user("hi")] };
    const older = saveAgentSession(client, "project:/p", conversation);
    const newer = saveAgentSession(client, "project:/p", conversation);
    await idle();
    expect(answers).toHaveLength(1);
    answers[0]!.resolve();
    expect(await older).toBe(true);
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1]!.reject("too large");
    expect(await newer).toBe(false);
    expect(saveFailure(client, "project:/p")).toBe("too large");
  });

  describe("a long conversation saved again", () => {
    const first = [user("one", "m1"), { id: "m2", role: "assistant", content: "two" } as ChatMessage];
    const saves = () => bridge.invoke.mock.calls.filter((call) => call[0] === "save_agent_session").map((call) => call[1]);
    const stale = () => Promise.reject(`failed to persist agent session: ${STALE_SESSION_BASE}`);

    it("sends only the messages after the kept prefix, over the previous save", async () => {
      const client = await loadedClient();
      answer({ save_agent_session: null });
      await saveAgentSession(client, "project:/p", { sdkSessionId: "s", cost: null, messages: first });
      const firstRecord = saves()[0].session;
      const third = user("three", "m3");
      // The second message changed: it is sent again with the new one.
      const changed = { ...first[1]!, content: "two, edited" };
      expect(
        await saveAgentSession(client, "project:/p", { sdkSessionId: "s", cost: 2, messages: [first[0]!, changed, third] }),
      ).toBe(true);
      const tail = saves()[1];
      expect(saves()[0].revision).toEqual(expect.any(String));
      expect(tail.base).toEqual({ messageCount: 2, revision: saves()[0].revision });
      expect(tail.revision).toEqual(expect.any(String));
      expect(tail.revision).not.toBe(saves()[0].revision);
      expect(tail.keep).toBe(1);
      expect(tail.session.messages).toEqual([changed, third]);
      expect(tail.session.cost).toBe(2);
      expect(tail.session.updatedAt).toBeGreaterThanOrEqual(firstRecord.updatedAt);
      // The cache holds the whole conversation.
      expect(getAgentSession(client, "project:/p")!.messages).toEqual([first[0], changed, third]);
      // A shorter conversation keeps what is left and sends nothing more.
      await saveAgentSession(client, "project:/p", { sdkSessionId: "s", cost: 2, messages: [first[0]!] });
      expect(saves()[2]).toMatchObject({
        base: { messageCount: 3, revision: tail.revision },
        keep: 1,
        session: { messages: [] },
      });
    });

    it.each([
      ["the save failed", { save_agent_session: () => Promise.reject("disk full") }, "save"],
      ["the scope was cleared", { save_agent_session: null }, "clear"],
    ] as const)("is sent whole when %s before", async (_name, answers, then) => {
      const client = await loadedClient();
      answer(answers);
      await saveAgentSession(client, "project:/p", { sdkSessionId: "s", cost: null, messages: first });
      if (then === "clear") await clearAgentSession(client, "project:/p");
      answer({ save_agent_session: null });
      await saveAgentSession(client, "project:/p", { sdkSessionId: "s", cost: null, messages: first });
      expect(saves().at(-1)).not.toHaveProperty("base");
      expect(saves().at(-1).session.messages).toHaveLength(2);
    });

    it("is sent whole when the database no longer holds the base, and counts as stored", async () => {
      const client = await loadedClient();
      answer({ save_agent_session: null });
      await saveAgentSession(client, "project:/p", { sdkSessionId: "s", cost: null, messages: first });
      bridge.invoke.mockImplementation(async (_cmd: string, args: { base?: unknown }) => (args.base ? stale() : null));
      expect(
        await saveAgentSession(client, "project:/p", { sdkSessionId: "s", cost: null, messages: [...first, user("3", "m3")] }),
      ).toBe(true);
      expect(
        saves()
          .slice(1)
          .map((args) => [args.keep, args.session.messages.length]),
      ).toEqual([
        [2, 1],
        [undefined, 3],
      ]);
      expect(saveFailure(client, "project:/p")).toBeNull();
    });

    it("leaves a refused tail to the newer save that was issued meanwhile", async () => {
      const client = await loadedClient();
      answer({ save_agent_session: null });
      await saveAgentSession(client, "project:/p", { sdkSessionId: "s", cost: null, messages: first });
      const answers: Array<{ resolve: () => void; reject: (error: string) => void }> = [];
      bridge.invoke.mockImplementation(
        () => new Promise<null>((resolve, reject) => answers.push({ resolve: () => resolve(null), reject })),
      );
      const older = saveAgentSession(client, "project:/p", {
        sdkSessionId: "s",
        cost: null,
        messages: [...first, user("3", "m3")],
      });
      const newer = saveAgentSession(client, "project:/p", {
        sdkSessionId: "s",
        cost: null,
        messages: [...first, user("4", "m4")],
      });
      await vi.waitFor(() => expect(answers).toHaveLength(1));
      // The stored session changed elsewhere meanwhile.
      answers[0]!.reject(`failed to persist agent session: ${STALE_SESSION_BASE}`);
      await vi.waitFor(() => expect(answers).toHaveLength(2));
      // The newer save goes whole in place of the older content.
      expect(saves()[2]).not.toHaveProperty("base");
      expect(saves()[2].session.messages.map((m: ChatMessage) => m.content)).toEqual(["one", "two", "4"]);
      answers[1]!.resolve();
      expect(await newer).toBe(true);
      expect(await older).toBe(true);
      await idle();
      expect(answers).toHaveLength(2);
    });

    it("sends a tail only once the save it builds on has settled", async () => {
      const client = await loadedClient();
      const answers: Array<{ resolve: () => void; reject: (error: string) => void }> = [];
      bridge.invoke.mockImplementation(
        () => new Promise<null>((resolve, reject) => answers.push({ resolve: () => resolve(null), reject })),
      );
      const whole = saveAgentSession(client, "project:/p", { sdkSessionId: "s", cost: null, messages: first });
      const tail = saveAgentSession(client, "project:/p", {
        sdkSessionId: "s",
        cost: null,
        messages: [...first, user("3", "m3")],
      });
      await idle();
      expect(answers).toHaveLength(1);
      answers[0]!.resolve();
      expect(await whole).toBe(true);
      await vi.waitFor(() => expect(answers).toHaveLength(2));
      expect(saves()[1]).toMatchObject({ base: { messageCount: 2, revision: saves()[0].revision }, keep: 2 });
      expect(saves()[1].session.messages).toHaveLength(1);
      answers[1]!.resolve();
      expect(await tail).toBe(true);
    });
  });

  it.each([
    ["only a blank placeholder and no resume handle", null, [{ id: "m2", role: "assistant", content: " " }], "clear"],
    ["no messages but a resume handle", "s", [], "save"],
    [
      "a blank reply that carries an error",
      null,
      [{ id: "m2", role: "assistant", content: " ", error: { kind: "spawn", message: "x" } }],
      "save",
    ],
  ] as const)("a conversation with %s: %s", async (_name, sdkSessionId, messages, outcome) => {
    const client = await loadedClient();
    answer({});
    await saveAgentSession(client, "project:/p", { sdkSessionId, cost: null, messages: messages as readonly ChatMessage[] });
    expect(commandsCalled()).toEqual([outcome === "clear" ? "clear_agent_session" : "save_agent_session"]);
    expect(getAgentSession(client, "project:/p") === null).toBe(outcome === "clear");
  });

  it("archives under a new uid with the title, and answers null when nothing was written", async () => {
    const client = await loadedClient();
    answer({ archive_agent_session: null });
    const uid = await archiveAgentSession(client, "project:/p", {
      sdkSessionId: null,
      cost: 2,
      messages: [user("fix  the\nboard")],
    });
    expect(uid).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(bridge.invoke).toHaveBeenCalledWith("archive_agent_session", {
      uid,
      scopeKey: "project:/p",
      title: "fix the board",
      session: expect.objectContaining({ cost: 2, messages: [user("fix  the\nboard")] }),
    });

    expect(await archiveAgentSession(client, "project:/p", { sdkSessionId: null, cost: null, messages: [] })).toBeNull();
    answer({ archive_agent_session: () => Promise.reject("failed to archive agent session: locked") });
    expect(await archiveAgentSession(client, "project:/p", { sdkSessionId: "s", cost: null, messages: [] })).toBeNull();
  });
});

/** What the session database doubles read of the session commands' arguments. */
interface SessionCommandArgs {
  scopeKey: string;
  uid: string;
  revision: string;
  keep: number;
  base?: { revision: string; messageCount: number };
  session: { messages: ChatMessage[]; updatedAt?: number };
}

describe("writes of one scope reach the back end one after another", () => {
  interface StoredRow {
    revision?: string;
    messages: Array<{ content: string }>;
  }
  type Write = "save" | "tail" | "clear" | "archive";

  /**
   * A session database behind a host that takes requests concurrently: every call is held until
   * the test delivers it, in an order of the test's choosing, and is only then applied.
   */
  function heldBackEnd(initial: Record<string, StoredRow>) {
    /** Which received writes fail, counting from 1 after `startSequence`. */
    let failing = new Set<number>();
    const live = new Map(Object.entries(initial));
    const archived = new Map<string, StoredRow>();
    const held: Array<{ deliver: () => void }> = [];
    const received: Write[] = [];
    const revisions: string[] = [];
    let mostHeld = 0;
    bridge.invoke.mockImplementation(async (cmd: string, args: SessionCommandArgs) => {
      if (cmd === "list_agent_sessions") {
        return Object.fromEntries(
          [...live].map(([scope, row]) => [scope, { messageCount: row.messages.length, revision: row.revision ?? null }]),
        );
      }
      if (cmd === "load_agent_session") {
        const row = live.get(args.scopeKey);
        return row ? { ...row, revision: row.revision ?? null } : null;
      }
      return new Promise((resolve, reject) => {
        held.push({
          deliver: () => {
            const write: Write =
              cmd === "clear_agent_session" ? "clear" : cmd === "archive_agent_session" ? "archive" : args.base ? "tail" : "save";
            received.push(write);
            if (failing.has(received.length)) return reject(`failed: ${write} refused`);
            const row = live.get(args.scopeKey);
            if (write === "clear") live.delete(args.scopeKey);
            else if (write === "archive") archived.set(args.uid, args.session);
            else if (write === "save") live.set(args.scopeKey, { ...args.session, revision: args.revision });
            else if (!row?.revision || row.revision !== args.base?.revision || row.messages.length !== args.base.messageCount) {
              return reject(`failed to persist agent session: ${STALE_SESSION_BASE}`);
            } else {
              live.set(args.scopeKey, {
                ...args.session,
                revision: args.revision,
                messages: [...row.messages.slice(0, args.keep), ...args.session.messages],
              });
            }
            if (write === "save" || write === "tail") revisions.push(args.revision);
            resolve(null);
          },
        });
        mostHeld = Math.max(mostHeld, held.length);
      });
    });
    return {
      live,
      archived,
      received,
      revisions,
      mostHeld: () => mostHeld,
      startSequence(failures: readonly number[]) {
        received.length = 0;
        mostHeld = 0;
        failing = new Set(failures);
      },
      /** Delivers every call, also those issued meanwhile, oldest or newest first. */
      async deliverAll(order: "oldest first" | "newest first") {
        for (await idle(); held.length > 0; await idle()) {
          (order === "oldest first" ? held.shift() : held.pop())!.deliver();
        }
      },
    };
  }

  type Step = { save: string[] } | { clear: true } | { archive: string[] };
  interface Sequence {
    name: string;
    /** What the database holds when the page loads, and what the page saved before the sequence. */
    storedBefore: string[] | null;
    savedBefore: string[] | null;
    steps: Step[];
    /** Which of the sequence's writes the back end refuses, counting from 1 in the order received. */
    failing: number[];
    received: Write[];
    outcomes: boolean[];
    final: string[] | null;
  }
  const messageOf = new Map<string, ChatMessage>();
  // The same text is the same message object in every save, as the chat's messages are.
  const message = (content: string) => {
    if (!messageOf.has(content)) messageOf.set(content, user(content, `m-${content}`));
    return messageOf.get(content)!;
  };
  const conversation = (contents: string[]) => ({ sdkSessionId: "s", cost: null, messages: contents.map(message) });
  const contents = (row: StoredRow | undefined) => row?.messages.map((m) => m.content) ?? null;

  it.each([
    {
      name: "a clear, then the first save after a page load",
      storedBefore: ["old"],
      savedBefore: null,
      steps: [{ clear: true }, { save: ["a"] }],
      failing: [],
      received: ["clear", "save"],
      outcomes: [true, true],
      final: ["a"],
    },
    {
      name: "a clear, then a whole save and a tail save over it",
      storedBefore: null,
      savedBefore: ["old"],
      steps: [{ clear: true }, { save: ["a"] }, { save: ["a", "b"] }],
      failing: [],
      received: ["clear", "save", "tail"],
      outcomes: [true, true, true],
      final: ["a", "b"],
    },
    {
      name: "a save, a clear, then a save",
      storedBefore: null,
      savedBefore: null,
      steps: [{ save: ["old"] }, { clear: true }, { save: ["a"] }],
      failing: [],
      received: ["save", "clear", "save"],
      outcomes: [true, true, true],
      final: ["a"],
    },
    {
      name: "a failing clear, then a save",
      storedBefore: null,
      savedBefore: ["old"],
      steps: [{ clear: true }, { save: ["old", "a"] }],
      failing: [1],
      received: ["clear", "save"],
      outcomes: [false, true],
      final: ["old", "a"],
    },
    {
      name: "a failing save, then a save",
      storedBefore: null,
      savedBefore: ["old"],
      steps: [{ save: ["old", "a"] }, { save: ["old", "a", "b"] }],
      failing: [1],
      received: ["tail", "save"],
      outcomes: [false, true],
      final: ["old", "a", "b"],
    },
    {
      name: "a save, an archive of it, then a clear (a new conversation)",
      storedBefore: null,
      savedBefore: null,
      steps: [{ save: ["old"] }, { archive: ["old"] }, { clear: true }],
      failing: [],
      received: ["save", "archive", "clear"],
      outcomes: [true, true, true],
      final: null,
    },
  ] as Sequence[])("$name", async ({ storedBefore, savedBefore, steps, failing, received, outcomes, final }) => {
    for (const order of ["newest first", "oldest first"] as const) {
      const scope = "project:/p";
      const initial: Record<string, StoredRow> = storedBefore ? { [scope]: { messages: storedBefore.map(message) } } : {};
      const backEnd = heldBackEnd(initial);
      const client = createQueryClient();
      await preloadAgentSessions(client);
      if (savedBefore) {
        const before = saveAgentSession(client, scope, conversation(savedBefore));
        await backEnd.deliverAll("oldest first");
        expect(await before).toBe(true);
      }
      backEnd.startSequence(failing);
      const issued = steps.map((step): Promise<unknown> => {
        if ("clear" in step) return clearAgentSession(client, scope);
        if ("archive" in step) return archiveAgentSession(client, scope, conversation(step.archive));
        return saveAgentSession(client, scope, conversation(step.save));
      });
      await backEnd.deliverAll(order);
      const answered = await Promise.all(issued);

      expect({ order, received: backEnd.received }).toEqual({ order, received });
      expect(answered.map((value) => value === true || typeof value === "string")).toEqual(outcomes);
      expect(contents(backEnd.live.get(scope))).toEqual(final);
      expect(backEnd.mostHeld()).toBe(1);
      // Each save of the scope is named by a revision no other save has.
      expect(new Set(backEnd.revisions).size).toBe(backEnd.revisions.length);
      backEnd.revisions.forEach((revision) => expect(revision).toEqual(expect.any(String)));
      expect([...backEnd.archived.values()].map(contents)).toEqual(
        steps.flatMap((step) => ("archive" in step ? [step.archive] : [])),
      );
      // A failed write is not reported once a later save is stored.
      expect(saveFailure(client, scope)).toBeNull();
    }
  });
});

describe("two pages saving the same scope", () => {
  interface Row {
    revision?: string;
    messages: ChatMessage[];
  }

  /** The session database's rule for a tail: it builds on the stored save it names, or is refused. */
  function sharedBackEnd() {
    const live = new Map<string, Row>();
    const calls: SessionCommandArgs[] = [];
    bridge.invoke.mockImplementation(async (cmd: string, args: SessionCommandArgs) => {
      if (cmd === "list_agent_sessions") return {};
      if (cmd !== "save_agent_session") return null;
      calls.push(args);
      const row = live.get(args.scopeKey);
      if (args.base === undefined) {
        live.set(args.scopeKey, { revision: args.revision, messages: args.session.messages });
      } else if (!row?.revision || row.revision !== args.base?.revision || row.messages.length !== args.base.messageCount) {
        throw `failed to persist agent session: ${STALE_SESSION_BASE}`;
      } else {
        live.set(args.scopeKey, {
          revision: args.revision,
          messages: [...row.messages.slice(0, args.keep), ...args.session.messages],
        });
      }
      return null;
    });
    return { live, calls };
  }

  it("a page's tail never lands on the other page's conversation, whatever its length and time", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_700_000_000_000);
    const backEnd = sharedBackEnd();
    const pageA = createQueryClient();
    const pageB = createQueryClient();
    await preloadAgentSessions(pageA);
    await preloadAgentSessions(pageB);
    const scope = "project:/p";
    const a = [user("from page A", "m1"), { id: "m2", role: "assistant", content: "A's reply" } as ChatMessage];
    const b = [user("from page B", "m1"), { id: "m2", role: "assistant", content: "B's reply" } as ChatMessage];
    // The same message count, in the same millisecond.
    expect(await saveAgentSession(pageA, scope, { sdkSessionId: null, cost: null, messages: a })).toBe(true);
    expect(await saveAgentSession(pageB, scope, { sdkSessionId: null, cost: null, messages: b })).toBe(true);
    const [wholeA, wholeB] = backEnd.calls;
    expect(wholeA!.session.updatedAt).toBe(wholeB!.session.updatedAt);
    expect(wholeB!.revision).not.toBe(wholeA!.revision);

    const next = user("A goes on", "m3");
    expect(await saveAgentSession(pageA, scope, { sdkSessionId: null, cost: null, messages: [...a, next] })).toBe(true);
    // Page A's tail named its own save, was refused, and page A's conversation went whole.
    expect(backEnd.calls[2]).toMatchObject({ base: { messageCount: 2, revision: wholeA!.revision }, keep: 2 });
    expect(backEnd.calls[3]).not.toHaveProperty("base");
    expect(backEnd.live.get(scope)!.messages.map((m) => m.content)).toEqual(["from page A", "A's reply", "A goes on"]);

    // Page B's next save builds on nothing it stored any more either: it goes whole, never over A's head.
    expect(
      await saveAgentSession(pageB, scope, { sdkSessionId: null, cost: null, messages: [...b, user("B goes on", "m3")] }),
    ).toBe(true);
    expect(backEnd.live.get(scope)!.messages.map((m) => m.content)).toEqual(["from page B", "B's reply", "B goes on"]);
  });
});

describe("titles", () => {
  const long = (length: number, tail = "") => "a".repeat(length - tail.length) + tail;
  it.each([
    ["exactly 80 characters", long(80), long(80)],
    ["81 characters", long(81), `${"a".repeat(79)}…`],
    ["a cut after white space", `${"a".repeat(78)} bcd`, `${"a".repeat(78)}…`],
    // The 79th and 80th units are one emoji: the cut goes before it instead of through it.
    ["an emoji across the cut", `${"a".repeat(78)}😀xyz`, `${"a".repeat(78)}…`],
    ["an emoji just before the cut", `${"a".repeat(77)}😀xyz`, `${"a".repeat(77)}😀…`],
    ["folded white space", "  one\n\ttwo   three ", "one two three"],
  ])("%s", (_name, content, title) => {
    const result = sessionTitle([{ id: "m0", role: "assistant", content: "skip me" }, user(content)]);
    expect(result).toBe(title);
    expect(result!.length).toBeLessThanOrEqual(80);
    expect(result).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])/);
  });

  it("is null without a non-blank user message", () => {
    expect(sessionTitle([user("  \n"), { id: "a", role: "assistant", content: "hello" }])).toBeNull();
  });
});
