import { describe, expect, it, vi } from "vitest";
import { normaliseMessages, readStoredMessages, readStoredSession } from "./stored-messages";
import type { ChatMessage, ToolStatus } from "./types";

const tool = (status: string) => ({ name: "Bash", input: { command: "ls" }, summary: "ls", status });
const question = (status: string) => ({ question: "Which?", options: [{ label: "A" }], multiSelect: false, status });

describe("reading stored messages", () => {
  it.each<[string, unknown, string | null]>([
    ["a user message", { id: "m1", role: "user", content: "hi", at: 3 }, null],
    ["a tool message", { id: "t1", role: "tool", content: "", tool: tool("done") }, null],
    ["a question", { id: "q1", role: "question", content: "", question: question("answered") }, null],
    ["a string", "hello", "an entry that is not an object"],
    ["null", null, "an entry that is not an object"],
    ["a message without an id", { role: "user", content: "x" }, "a message without an id"],
    ["a numeric id", { id: 4, role: "user", content: "x" }, "a message without an id"],
    ["an unknown role", { id: "m1", role: "system", content: "x" }, "a message with an unknown role"],
    ["a tool message without its tool", { id: "t1", role: "tool", content: "" }, "a tool message without its tool"],
    ["a tool without a name", { id: "t1", role: "tool", content: "", tool: { status: "done" } }, "a tool without a name"],
    [
      "a tool of an unknown status",
      { id: "t1", role: "tool", content: "", tool: tool("weird") },
      "a tool with an unknown status",
    ],
    [
      "a question without options",
      { id: "q", role: "question", content: "", question: { question: "?", status: "pending" } },
      "a question without options",
    ],
    [
      "a question with an option that has no label",
      { id: "q", role: "question", content: "", question: { ...question("pending"), options: [{ description: "d" }] } },
      "a question with a malformed option",
    ],
  ])("%s", (_name, value, problem) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const read = readStoredMessages([value], "test");
    expect(read.length).toBe(problem === null ? 1 : 0);
    if (problem === null) expect(warn).not.toHaveBeenCalled();
    else expect(warn).toHaveBeenCalledWith(`test: dropped stored message 0: ${problem}`);
  });

  it("keeps the good neighbours of a bad entry in order and drops mistyped optional fields only", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const read = readStoredMessages(
      [
        { id: "m1", role: "user", content: "a", at: "yesterday", segments: "x", error: 5 },
        { id: "t", role: "tool" },
        { id: "m2", role: "assistant", content: 7 },
      ],
      "test",
    );
    expect(read).toEqual([
      { id: "m1", role: "user", content: "a" },
      { id: "m2", role: "assistant", content: "" },
    ]);
  });

  it("reads a session only when it has a message list", () => {
    expect(readStoredSession({ sdkSessionId: "s", cost: 2, messages: [], updatedAt: null }, "t")).toEqual({
      sdkSessionId: "s",
      cost: 2,
      messages: [],
      updatedAt: null,
    });
    expect(readStoredSession({ sdkSessionId: "s", messages: {} }, "t")).toBeNull();
    expect(readStoredSession("x", "t")).toBeNull();
    expect(readStoredSession({ sdkSessionId: 3, cost: "1", messages: [] }, "t")).toMatchObject({
      sdkSessionId: null,
      cost: null,
    });
  });
});

describe("normalising for storage", () => {
  it.each<[ToolStatus, ToolStatus]>([
    ["running", "done"],
    ["done", "done"],
    ["denied", "denied"],
    ["pending", "cancelled"],
    ["cancelled", "cancelled"],
  ])("stores a %s tool call as %s", (status, storedAs) => {
    const message: ChatMessage = { id: "t", role: "tool", content: "", tool: { ...tool(status), status, autoApproved: true } };
    expect(normaliseMessages([message])[0]!.tool).toEqual({ ...tool(storedAs), status: storedAs, autoApproved: true });
  });

  it.each([
    ["pending", "cancelled"],
    ["cancelled", "cancelled"],
    ["answered", "answered"],
  ] as const)("stores a %s question as %s, keeping only given answers", (status, storedAs) => {
    const message: ChatMessage = { id: "q", role: "question", content: "", question: { ...question(status), status } };
    const stored = normaliseMessages([message])[0]!.question!;
    expect(stored.status).toBe(storedAs);
    expect(stored).not.toHaveProperty("answers");
  });

  it("drops the streaming flag and an absent time, keeps segments and errors", () => {
    const segments = [{ type: "mention" as const, shortId: "a1", id: "p-a1" }];
    const error = { kind: "auth", message: "sign in" };
    expect(
      normaliseMessages([
        { id: "m1", role: "user", content: "#a1", segments },
        { id: "m2", role: "assistant", content: "x", streaming: true, error },
      ]),
    ).toEqual([
      { id: "m1", role: "user", content: "#a1", segments },
      { id: "m2", role: "assistant", content: "x", error },
    ]);
  });

  it("keeps the mark of an incomplete reply, stored and read back", () => {
    const stored = normaliseMessages([{ id: "m2", role: "assistant", content: "cut", streaming: true, incomplete: true }]);
    expect(stored).toEqual([{ id: "m2", role: "assistant", content: "cut", incomplete: true }]);
    expect(readStoredMessages(JSON.parse(JSON.stringify(stored)), "t")).toEqual(stored);
    expect(readStoredMessages([{ id: "m2", role: "assistant", content: "x", incomplete: "yes" }], "t")[0]).not.toHaveProperty(
      "incomplete",
    );
  });
});
