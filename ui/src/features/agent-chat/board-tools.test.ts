import { describe, expect, it, vi } from "vitest";
import type { BoardOrder, Issue, IssueCache } from "../../lib/types";
import { createApprovalLedger, isAutoApprovable } from "./approvals";
import { createBrokeredToolRunner, type BoardToolPorts } from "./board-tools";
import { toCreateIssueInput, toUpdateIssueInput } from "./tool-input";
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

/** A runner whose ledger holds approved requests for the given calls. */
function runnerWith(p: BoardToolPorts, approved: Array<[string, string, unknown]> = []) {
  const ledger = createApprovalLedger();
  for (const [id, tool, input] of approved) {
    ledger.requested(id, `mcp__quarn__${tool}`, input);
    ledger.decided(id, true);
  }
  return { run: createBrokeredToolRunner(p, ledger), ledger };
}

describe("automatic approval", () => {
  it.each([
    ["mcp__quarn__create_issue", true],
    ["mcp__quarn__update_issue", true],
    ["mcp__quarn__set_issue_status", true],
    ["mcp__quarn__reorder_board", true],
    ["mcp__quarn__delete_everything", false],
    ["mcp__quarn__create_issue_and_push", false],
    ["mcp__quarn__get_board", false],
    ["mcp__quarnx__create_issue", false],
    ["Bash", false],
    [undefined, false],
  ])("%s: %s", (name, allowed) => {
    expect(isAutoApprovable(name)).toBe(allowed);
  });
});

describe("write tools run only for approved calls", () => {
  const input = { title: "New", priority: 1 };

  it.each<[string, (ledger: ReturnType<typeof createApprovalLedger>) => void, string, unknown, string | null]>([
    ["an approved call", (l) => (l.requested("c1", "mcp__quarn__create_issue", input), l.decided("c1", true)), "c1", input, null],
    [
      "the same arguments in another key order",
      (l) => (l.requested("c1", "mcp__quarn__create_issue", { a: { y: 1, x: 2 }, title: "t" }), l.decided("c1", true)),
      "c1",
      { title: "t", a: { x: 2, y: 1 } },
      "create_issue: unknown argument `a`",
    ],
    ["a call never asked about", () => {}, "c1", input, "create_issue was not approved by the user"],
    ["a declined call", (l) => (l.requested("c1", "mcp__quarn__create_issue", input), l.decided("c1", false)), "c1", input, "create_issue was not approved by the user"],
    ["an approval of another id", (l) => (l.requested("c2", "mcp__quarn__create_issue", input), l.decided("c2", true)), "c1", input, "create_issue was not approved by the user"],
    [
      "an approval of another tool",
      (l) => (l.requested("c1", "mcp__quarn__update_issue", input), l.decided("c1", true)),
      "c1",
      input,
      "create_issue was not the tool the user approved",
    ],
    [
      "changed arguments",
      (l) => (l.requested("c1", "mcp__quarn__create_issue", input), l.decided("c1", true)),
      "c1",
      { ...input, title: "Other" },
      "create_issue was called with other arguments than the user approved",
    ],
  ])("%s", async (_name, arrange, id, args, refusal) => {
    const p = ports(cacheOf([]));
    const ledger = createApprovalLedger();
    arrange(ledger);
    const run = createBrokeredToolRunner(p, ledger);
    if (refusal === null) {
      await expect(run(id, "create_issue", args)).resolves.toEqual({ id: "p-new" });
      expect(p.createIssue).toHaveBeenCalledTimes(1);
    } else {
      await expect(run(id, "create_issue", args)).rejects.toThrow(refusal);
      expect(p.createIssue).not.toHaveBeenCalled();
    }
  });

  it("uses an approval once", async () => {
    const p = ports(cacheOf([]));
    const { run } = runnerWith(p, [["c1", "create_issue", input]]);
    await run("c1", "create_issue", input);
    await expect(run("c1", "create_issue", input)).rejects.toThrow("not approved");
    expect(p.createIssue).toHaveBeenCalledTimes(1);
  });

  it("runs read tools without an approval", async () => {
    const { run } = runnerWith(ports(undefined));
    await expect(run("r1", "get_board", null)).resolves.toEqual({
      columns: { inbox: [], blocked: [], ready: [], in_progress: [], done: [] },
      epics: [],
    });
  });
});

describe("input mapping", () => {
  it.each<[string, unknown, unknown]>([
    ["a title only", { title: "T" }, { title: "T" }],
    [
      "every key of the agent's schema",
      {
        title: "T",
        description: "D",
        priority: 1,
        type: "bug",
        parent: "p-e",
        acceptance_criteria: "A",
        design: "G",
        notes: "N",
        labels: ["ui", "chat"],
        deps: ["p-1", "p-2"],
      },
      {
        title: "T",
        description: "D",
        priority: "1",
        issue_type: "bug",
        parent: "p-e",
        acceptance: "A",
        design: "G",
        notes: "N",
        deps: ["p-1", "p-2"],
        labels: ["ui", "chat"],
      },
    ],
    ["the back end's own names", { title: "T", issue_type: "epic", acceptance: "A", priority: "0" }, { title: "T", issue_type: "epic", acceptance: "A", priority: "0" }],
    ["labels as comma text", { title: "T", labels: "a, b,," }, { title: "T", labels: ["a", "b"] }],
    ["nulls as absent", { title: "T", description: null, priority: null }, { title: "T" }],
  ])("create: %s", (_name, input, mapped) => {
    expect(toCreateIssueInput(input)).toEqual(mapped);
  });

  it.each<[string, unknown, unknown]>([
    [
      "every key",
      { id: "p-1", title: "T", description: "D", priority: 3, type: "feature", status: "in_progress", parent: "", acceptance_criteria: "A", design: "G", notes: "N", labels: ["x"] },
      { id: "p-1", title: "T", description: "D", priority: "3", issue_type: "feature", status: "in_progress", parent: "", acceptance: "A", design: "G", notes: "N", labels: ["x"] },
    ],
    ["an id only", { id: "p-1" }, { id: "p-1" }],
  ])("update: %s", (_name, input, mapped) => {
    expect(toUpdateIssueInput(input)).toEqual(mapped);
  });

  it.each<[string, () => unknown, string]>([
    ["create without a title", () => toCreateIssueInput({ description: "d" }), "create_issue: `title` must be a string"],
    ["create with an unknown key", () => toCreateIssueInput({ title: "T", assignee: "me" }), "create_issue: unknown argument `assignee`"],
    ["create with a fractional priority", () => toCreateIssueInput({ title: "T", priority: 1.5 }), "create_issue: `priority` must be a whole number or a string"],
    ["create with both type names disagreeing", () => toCreateIssueInput({ title: "T", type: "bug", issue_type: "task" }), "create_issue: `type` and `issue_type` disagree"],
    ["create with labels of numbers", () => toCreateIssueInput({ title: "T", labels: [1] }), "create_issue: `labels` must be a list of strings"],
    ["update without an id", () => toUpdateIssueInput({ title: "T" }), "update_issue: `id` must be a string"],
    ["update with arguments that are a list", () => toUpdateIssueInput(["p-1"]), "update_issue: the arguments must be an object"],
  ])("refuses %s", (_name, map, message) => {
    expect(map).toThrow(message);
  });

  it("passes the mapped input to the write hook and answers the id", async () => {
    const p = ports(cacheOf([]));
    const args = { id: "p-4", status: "closed", type: "bug", priority: 0 };
    const { run } = runnerWith(p, [["u1", "update_issue", args]]);
    await expect(run("u1", "update_issue", args)).resolves.toEqual({ id: "p-4" });
    expect(p.updateIssue).toHaveBeenCalledWith({ id: "p-4", status: "closed", issue_type: "bug", priority: "0" });
  });

  it("passes lone surrogates of the agent's input on as U+FFFD", async () => {
    const p = ports(cacheOf([]));
    const args = { title: "bad \uD800 text" };
    const { run } = runnerWith(p, [["c1", "create_issue", args]]);
    await run("c1", "create_issue", args);
    expect(p.createIssue).toHaveBeenCalledWith({ title: "bad \uFFFD text" });
  });

  it("sends a status change with a missing reason as null and passes a back-end refusal on", async () => {
    const p = ports(cacheOf([]));
    const args = { id: "p-4", status: "weird" };
    p.setStatus.mockRejectedValue("unsupported status: weird");
    const { run } = runnerWith(p, [["s1", "set_issue_status", args]]);
    await expect(run("s1", "set_issue_status", args)).rejects.toBe("unsupported status: weird");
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
  const run = (tool: string, args: unknown = null, epicOrders = {}) => runnerWith(ports(cache, epicOrders)).run("r", tool, args);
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
    const board = (await run("get_board")) as { columns: Record<string, unknown[]>; epics: Array<{ id: string; columns: Record<string, unknown[]> }> };
    expect(board.columns.blocked).toEqual([{ id: "d", title: "T d", status: "open", priority: 1, type: "task", blocked: true }]);
    expect(Object.fromEntries(Object.entries(board.columns).map(([key, list]) => [key, ids(list)]))).toEqual({
      inbox: [],
      blocked: ["d"],
      ready: ["a"],
      in_progress: ["b", "e"],
      done: ["c"],
    });
    expect(board.epics.map((epic) => [epic.id, ids(epic.columns.blocked), ids(epic.columns.ready), ids(epic.columns.done)])).toEqual([
      ["e", ["e1"], ["e3"], ["e2"]],
    ]);
    expect(JSON.stringify(board)).not.toContain('"x"');
  });

  it("answers empty lists without a cache and refuses unknown tools", async () => {
    const { run: bare } = runnerWith(ports(undefined));
    await expect(bare("r", "list_issues", { status: "all" })).resolves.toEqual([]);
    await expect(bare("r", "delete_board", null)).rejects.toThrow("unknown brokered tool: delete_board");
  });
});

describe("reorder_board", () => {
  const issues = [issue("a"), issue("b"), issue("c"), issue("e", "in_progress", { issue_type: "epic" }), issue("e1", "open", { parent: "e" }), issue("e2", "open", { parent: "e" })];

  it("writes the main layout through the board, the first patched column winning a twice-listed id", async () => {
    const p = ports(cacheOf(issues, { order: order({ ready: ["a", "b", "c", "e1", "e2"], in_progress: ["e"] }) }));
    const args = { ready: ["c", "a"], inbox: ["a"] };
    const { run } = runnerWith(p, [["o1", "reorder_board", args]]);
    await expect(run("o1", "reorder_board", args)).resolves.toEqual({ ok: true });
    // Issues the patch left out of the replaced Ready join the end of Inbox when reconciled.
    expect(p.setBoardOrder).toHaveBeenCalledWith(order({ inbox: ["a", "b", "e1", "e2"], ready: ["c"], in_progress: ["e"] }));
    expect(p.writeEpicOrder).not.toHaveBeenCalled();
  });

  it("writes an epic's sub-board only to its local layout", async () => {
    const p = ports(cacheOf(issues));
    const args = { epic: "e", ready: ["e2", "e1"] };
    const { run } = runnerWith(p, [["o2", "reorder_board", args]]);
    await run("o2", "reorder_board", args);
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
