import { describe, expect, it, vi } from "vitest";
import type { BoardOrder, Issue, IssueCache } from "../../lib/types";
import { isAutoApprovable } from "./approvals";
import { createBrokeredToolRunner, type BoardToolPorts } from "./board-tools";
import { summarizeTool, toolDisplayName } from "./tool-summary";

const issue = (id: string, status = "open", extra: Partial<Issue> = {}): Issue => ({
  id,
  title: `T ${id}`,
  status,
  priority: 2,
  issue_type: "task",
  ...extra,
});

const order = (partial: Partial<BoardOrder>): BoardOrder => ({ inbox: [], ready: [], in_progress: [], done: [], ...partial });

function cacheOf(issues: Issue[], extra: Partial<IssueCache> = {}): IssueCache {
  return { fetched_at: "", issues, blocked_ids: [], order: null, archived_ids: [], ...extra };
}

function ports(cache: IssueCache | undefined, epicOrders: Record<string, BoardOrder> = {}) {
  const result = { id: "p-new", cache: cacheOf([]) };
  return {
    cache: () => cache,
    createIssue: vi.fn().mockResolvedValue(result),
    updateIssue: vi.fn(async (input: { id: string }) => ({ id: input.id, cache: cacheOf([]) })),
    setStatus: vi.fn().mockResolvedValue(cacheOf([])),
    setBoardOrder: vi.fn().mockResolvedValue(null),
    readEpicOrder: vi.fn((epic: string) => epicOrders[epic] ?? null),
    writeEpicOrder: vi.fn(),
  } satisfies BoardToolPorts;
}

const runnerWith = (p: BoardToolPorts) => ({ run: createBrokeredToolRunner(p) });

describe("automatic approval", () => {
  it.each([
    ["mcp__quarn__create_issue", true],
    ["mcp__quarn__update_issue", true],
    ["mcp__quarn__set_issue_status", true],
    ["mcp__quarn__reorder_board", true],
    ["mcp__quarn__get_board", true],
    ["mcp__quarn__list_issues", true],
    ["mcp__quarn__ready_issues", true],
    ["mcp__quarn__blocked_issues", true],
    ["mcp__quarn__delete_everything", false],
    ["mcp__quarn__show_issue", false],
    ["mcp__quarn__create_issue_and_push", false],
    ["mcp__quarnx__create_issue", false],
    ["create_issue", false],
    ["Bash", false],
    [undefined, false],
  ])("%s: %s", (name, allowed) => {
    expect(isAutoApprovable(name)).toBe(allowed);
  });
});

describe("write tools", () => {
  it.each<[string, string, unknown, "createIssue" | "updateIssue", unknown]>([
    [
      "a create in the back end's shape, as a sidecar maps the agent's input",
      "create_issue",
      { title: "T", acceptance: "A", priority: "2", issue_type: "bug", labels: ["ui"] },
      "createIssue",
      { title: "T", acceptance: "A", priority: "2", issue_type: "bug", labels: ["ui"] },
    ],
    // The back end reads the keys it knows and leaves the others.
    [
      "a create with a key the back end does not read",
      "create_issue",
      { title: "T", colour: "red" },
      "createIssue",
      { title: "T", colour: "red" },
    ],
    [
      "an update",
      "update_issue",
      { id: "p-4", status: "closed", notes: "N" },
      "updateIssue",
      { id: "p-4", status: "closed", notes: "N" },
    ],
    ["lone surrogates as U+FFFD", "create_issue", { title: "bad \uD800 text" }, "createIssue", { title: "bad \uFFFD text" }],
  ])("passes %s on unchanged and answers the id", async (_name, tool, args, port, passed) => {
    const p = ports(cacheOf([]));
    const answerId = tool === "create_issue" ? "p-new" : "p-4";
    await expect(runnerWith(p).run(tool, args)).resolves.toEqual({ id: answerId });
    expect(p[port]).toHaveBeenCalledTimes(1);
    expect(p[port]).toHaveBeenCalledWith(passed);
  });

  it("passes a back-end refusal of the arguments on as the tool's failure", async () => {
    const p = ports(cacheOf([]));
    p.createIssue.mockRejectedValue("invalid args `input` for command `create_issue`: missing field `title`");
    await expect(runnerWith(p).run("create_issue", { summary: "no title" })).rejects.toBe(
      "invalid args `input` for command `create_issue`: missing field `title`",
    );
    expect(p.createIssue).toHaveBeenCalledWith({ summary: "no title" });
  });

  it("sends a status change with a missing reason as null and passes a back-end refusal on", async () => {
    const p = ports(cacheOf([]));
    const args = { id: "p-4", status: "weird" };
    p.setStatus.mockRejectedValue("unsupported status: weird");
    await expect(runnerWith(p).run("set_issue_status", args)).rejects.toBe("unsupported status: weird");
    expect(p.setStatus).toHaveBeenCalledWith({ id: "p-4", status: "weird", reason: null });
  });
});

describe("read tools", () => {
  const issues = [
    issue("a", "open"),
    issue("b", "in_progress"),
    issue("c", "closed", { closed_at: "2026-01-01T00:00:00Z" }),
    issue("d", "open", { priority: 1 }),
    issue("e", "in_progress", { issue_type: "epic" }),
    issue("e1", "open", { parent: "e" }),
    issue("e2", "closed", { parent: "e" }),
    issue("e3", "open", { parent: "e" }),
    issue("x", "open"),
  ];
  const cache = cacheOf(issues, {
    blocked_ids: ["d", "e1"],
    archived_ids: ["x"],
    order: order({ inbox: ["d"], ready: ["a"], in_progress: ["b", "e"], done: ["c"] }),
  });
  const run = (tool: string, args: unknown = null, epicOrders = {}) => runnerWith(ports(cache, epicOrders)).run(tool, args);
  const ids = (list: unknown) => (list as Array<{ id: string }>).map((item) => item.id);

  it.each<[string, string, unknown, string[]]>([
    ["list_issues with no arguments", "list_issues", null, ["d", "a", "b", "e"]],
    ["list_issues of all", "list_issues", { status: "all" }, ["d", "a", "b", "e", "c"]],
    ["list_issues of blocked ones", "list_issues", { status: "blocked" }, ["d"]],
    ["list_issues by priority", "list_issues", { priority: 1 }, ["d"]],
    ["list_issues by priority as text", "list_issues", { priority: "1" }, []],
    ["list_issues by type", "list_issues", { type: "epic" }, ["e"]],
    ["list_issues with a limit", "list_issues", { limit: 2 }, ["d", "a"]],
    ["list_issues of an epic in its sub-board order", "list_issues", { parent: "e" }, ["e1", "e3"]],
    ["ready_issues", "ready_issues", null, ["a"]],
    ["blocked_issues", "blocked_issues", null, ["d"]],
  ])("%s", async (_name, tool, args, expected) => {
    expect(ids(await run(tool, args))).toEqual(expected);
  });

  it("follows an epic's stored sub-board layout", async () => {
    expect(ids(await run("list_issues", { parent: "e" }, { e: order({ inbox: ["e3"], ready: ["e1"] }) }))).toEqual(["e3", "e1"]);
  });

  it("gives the board with its in-progress epics as summaries, archived issues nowhere", async () => {
    const board = (await run("get_board")) as {
      columns: Record<string, unknown[]>;
      epics: Array<{ id: string; columns: Record<string, unknown[]> }>;
    };
    expect(board.columns.blocked).toEqual([{ id: "d", title: "T d", status: "open", priority: 1, type: "task", blocked: true }]);
    expect(Object.fromEntries(Object.entries(board.columns).map(([key, list]) => [key, ids(list)]))).toEqual({
      inbox: [],
      blocked: ["d"],
      ready: ["a"],
      in_progress: ["b", "e"],
      done: ["c"],
    });
    expect(
      board.epics.map((epic) => [epic.id, ids(epic.columns.blocked), ids(epic.columns.ready), ids(epic.columns.done)]),
    ).toEqual([["e", ["e1"], ["e3"], ["e2"]]]);
    expect(JSON.stringify(board)).not.toContain('"x"');
  });

  it("answers empty lists without a cache and refuses unknown tools", async () => {
    const { run: bare } = runnerWith(ports(undefined));
    await expect(bare("list_issues", { status: "all" })).resolves.toEqual([]);
    await expect(bare("delete_board", null)).rejects.toThrow("unknown brokered tool: delete_board");
  });
});

describe("reorder_board", () => {
  const issues = [
    issue("a"),
    issue("b"),
    issue("c"),
    issue("e", "in_progress", { issue_type: "epic" }),
    issue("e1", "open", { parent: "e" }),
    issue("e2", "open", { parent: "e" }),
  ];

  it("writes the main layout through the board, the first patched column winning a twice-listed id", async () => {
    const p = ports(cacheOf(issues, { order: order({ ready: ["a", "b", "c", "e1", "e2"], in_progress: ["e"] }) }));
    const args = { ready: ["c", "a"], inbox: ["a"] };
    const { run } = runnerWith(p);
    await expect(run("reorder_board", args)).resolves.toEqual({ ok: true });
    // Issues the patch left out of the replaced Ready join the end of Inbox when reconciled.
    expect(p.setBoardOrder).toHaveBeenCalledWith(order({ inbox: ["a", "b", "e1", "e2"], ready: ["c"], in_progress: ["e"] }));
    expect(p.writeEpicOrder).not.toHaveBeenCalled();
  });

  it("writes an epic's sub-board only to its local layout", async () => {
    const p = ports(cacheOf(issues));
    const args = { epic: "e", ready: ["e2", "e1"] };
    const { run } = runnerWith(p);
    await run("reorder_board", args);
    expect(p.writeEpicOrder).toHaveBeenCalledWith("e", order({ ready: ["e2", "e1"] }));
    expect(p.setBoardOrder).not.toHaveBeenCalled();
  });
});

describe("summaries and names", () => {
  it.each<[string, unknown, string]>([
    ["Bash", { command: "ls -la" }, "ls -la"],
    ["Bash", {}, "shell command"],
    ["Read", { file_path: "/a/b/c/d/e/f.ts" }, "…/e/f.ts"],
    ["Read", { file_path: "src/a.ts" }, "src/a.ts"],
    ["Edit", {}, "Edit"],
    ["Grep", { pattern: "foo", path: "/x/y/z" }, "foo in …/y/z"],
    ["Grep", {}, "search"],
    ["mcp__quarn__create_issue", { title: "New", priority: 1 }, "New · P1"],
    ["mcp__quarn__create_issue", {}, "new issue"],
    ["mcp__quarn__update_issue", { id: "p-1", status: "closed", title: "T" }, "p-1 → closed · T"],
    ["mcp__quarn__update_issue", {}, "update issue"],
    ["mcp__quarn__set_issue_status", { id: "p-1", status: "open" }, "p-1 → open"],
    ["mcp__quarn__reorder_board", { epic: "e", done: [], ready: [] }, "reorder e sub-board: ready, done"],
    ["mcp__quarn__reorder_board", null, "reorder board"],
    ["Other", { query: "q" }, "q"],
    ["Other", "text", "Other"],
  ])("%s %j", (name, input, summary) => {
    expect(summarizeTool(name, input)).toBe(summary);
  });

  it("shows board tools by their last part", () => {
    expect(toolDisplayName("mcp__quarn__create_issue")).toBe("create issue");
    expect(toolDisplayName("Bash")).toBe("Bash");
  });
});
