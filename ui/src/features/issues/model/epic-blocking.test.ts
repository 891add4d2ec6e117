import { describe, expect, it } from "vitest";
import { blockersOf, effectiveBlockedIds, epicBlockers } from "./epic-blocking";
import { issuesById } from "./issue-fields";
import { blocks, issue, received, type TestIssue } from "./test-issues";

const pairIds = (map: Map<string, { child: TestIssue; blocker: TestIssue }[]>) =>
  Object.fromEntries([...map].map(([epic, pairs]) => [epic, pairs.map((p) => [p.child.id, p.blocker.id])]));

describe("blockersOf", () => {
  const others = [issue("b1"), issue("b2", "in_progress"), issue("closed", "closed"), issue("b3")];
  const byId = issuesById(others);

  it.each<[string, unknown, string[]]>([
    ["no dependencies list", undefined, []],
    ["dependencies that are not a list", { depends_on_id: "b1", type: "blocks" }, []],
    [
      "open blockers in edge order; closed, unknown, self and repeated ones skipped",
      [
        { depends_on_id: "b2", type: "blocks" },
        { depends_on_id: "closed", type: "blocks" },
        { depends_on_id: "missing", type: "blocks" },
        { depends_on_id: "me", type: "blocks" },
        { depends_on_id: "b1", type: "blocks" },
        { depends_on_id: "b2", type: "blocks" },
      ],
      ["b2", "b1"],
    ],
    [
      "the kind comes from type, else from dependency_type",
      [
        { depends_on_id: "b1", type: "parent-child", dependency_type: "blocks" },
        { depends_on_id: "b2", dependency_type: "blocks" },
        { depends_on_id: "b3", type: "related" },
      ],
      ["b2"],
    ],
    [
      "edges that are not records or lack a text id are skipped",
      [null, "b1", { depends_on_id: 4, type: "blocks" }, { type: "blocks" }, { depends_on_id: "b3", type: "blocks" }],
      ["b3"],
    ],
  ])("%s", (_name, dependencies, expected) => {
    const subject = received({ ...issue("me", "open"), dependencies });
    expect(blockersOf(subject, byId).map((i) => i.id)).toEqual(expected);
  });
});

describe("epicBlockers", () => {
  const epic = issue("E", "open", { issue_type: "epic" });
  const child = (id: string, deps: string[], extra: Partial<TestIssue> = {}) =>
    issue(id, "open", { parent: "E", dependencies: blocks(...deps), ...extra });

  it.each<[string, TestIssue[], string[], Record<string, [string, string][]>]>([
    ["a child blocked by a sibling: not blocked", [epic, child("c1", ["c2"]), child("c2", [])], ["c1"], {}],
    ["a child blocked by the epic itself: not blocked", [epic, child("c1", ["E"])], ["c1"], {}],
    ["a child blocked from outside: blocked", [epic, child("c1", ["x"]), issue("x")], ["c1"], { E: [["c1", "x"]] }],
    ["a child blocked by a closed issue: not blocked", [epic, child("c1", ["x"]), issue("x", "closed")], ["c1"], {}],
    ["a child the tracker does not list as blocked: not blocked", [epic, child("c1", ["x"]), issue("x")], [], {}],
    [
      "a grandchild does not count, and a blocker inside a grandchild's epic is outside",
      [epic, child("c1", []), issue("g1", "open", { parent: "c1", dependencies: blocks("x") }), issue("x")],
      ["g1"],
      {},
    ],
    [
      "pairs per child and blocker, in the order found, each once",
      [epic, child("c1", ["x", "y", "x"]), child("c2", ["x", "c1"]), issue("x"), issue("y", "in_progress")],
      ["c1", "c2"],
      {
        E: [
          ["c1", "x"],
          ["c1", "y"],
          ["c2", "x"],
        ],
      },
    ],
    [
      "an issue whose type is not epic gets no entry",
      [issue("E", "open", { issue_type: "task" }), child("c1", ["x"]), issue("x")],
      ["c1"],
      {},
    ],
    [
      "an empty or non-text parent makes no child",
      [
        epic,
        issue("c1", "open", { parent: "", dependencies: blocks("x") }),
        received({ ...issue("c2", "open", { dependencies: blocks("x") }), parent: 5 }),
        issue("x"),
      ],
      ["c1", "c2"],
      {},
    ],
  ])("%s", (_name, issues, blocked, expected) => {
    expect(pairIds(epicBlockers(issues, new Set(blocked)))).toEqual(expected);
  });

  it("makes an externally blocked epic part of the effective blocked set", () => {
    const issues = [epic, child("c1", ["x"]), issue("x"), issue("F", "open", { issue_type: "epic" })];
    const map = epicBlockers(issues, new Set(["c1"]));
    expect([...effectiveBlockedIds(["c1"], map)].sort()).toEqual(["E", "c1"]);
  });
});
