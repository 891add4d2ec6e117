import { describe, expect, it } from "vitest";
import type { Issue } from "../../../lib/types";
import { looseIssue } from "../../../lib/wire";
import { parseCollapsedFlags, DEFAULT_COLLAPSED } from "./collapsed";
import { projectName } from "../../../lib/project-name";
import { archivedCount, childCounts, listState, topLevelIssues, unarchivedIssues, withArchived } from "./derive";
import { acceptIssue, availablePriorities, availableTypes, filterCount, typeLabel } from "./filters";

const issues: Issue[] = [
  { id: "qd-1", priority: 1, issue_type: "bug" },
  { id: "qd-2", priority: 2, issue_type: "task" },
  { id: "qd-3", priority: 2, issue_type: "bug" },
  { id: "qd-4", priority: 3 },
  { id: "qd-5", priority: 1, issue_type: "" },
];

describe("the filter", () => {
  it.each<[string, number[], string[], string[]]>([
    ["no filter shows everything", [], [], ["qd-1", "qd-2", "qd-3", "qd-4", "qd-5"]],
    ["priorities are alternatives", [1, 2], [], ["qd-1", "qd-2", "qd-3", "qd-5"]],
    ["a type narrows the priorities", [1, 2], ["bug"], ["qd-1", "qd-3"]],
    ["types are alternatives", [], ["bug", "task"], ["qd-1", "qd-2", "qd-3"]],
    ["an issue without a type fails any type filter", [3], ["bug"], []],
    ["an unknown priority shows nothing", [0], [], []],
  ])("%s", (_name, priorities, types, expected) => {
    const filter = { priorities: new Set(priorities), types: new Set(types) };
    expect(issues.filter(acceptIssue(filter)).map((issue) => issue.id)).toEqual(expected);
    expect(filterCount(filter)).toBe(priorities.length + types.length);
  });

  it("offers the values the visible issues have", () => {
    // qd-7's priority was printed as a text, which the interface receives as no priority.
    const more: Issue[] = [
      ...issues,
      { id: "qd-6", priority: 0, issue_type: "Epic" },
      looseIssue({ id: "qd-7", priority: "x" })!,
    ];
    expect(availablePriorities(more)).toEqual([0, 1, 2, 3]);
    expect(availableTypes(more)).toEqual(["Epic", "bug", "task"]);
    expect(typeLabel("feature")).toBe("Feature");
  });
});

describe("archiving", () => {
  it("keeps the old ids first and adds each new id once", () => {
    expect(withArchived(["qd-9", "qd-1"], ["qd-1", "qd-2", "qd-2", "qd-3"])).toEqual(["qd-9", "qd-1", "qd-2", "qd-3"]);
  });

  it("archived issues leave the board and are counted", () => {
    const cache = { fetched_at: "", issues, blocked_ids: [], order: null, archived_ids: ["qd-2", "qd-4", "gone"] };
    expect(unarchivedIssues(cache).map((issue) => issue.id)).toEqual(["qd-1", "qd-3", "qd-5"]);
    expect(archivedCount(cache)).toBe(2);
  });
});

describe("page values", () => {
  it.each([
    ["the state's name", "/dev/alpha", "Alpha Project"],
    ["the last part of the path", "/dev/beta/", "beta"],
    ["the path itself", "/", "/"],
  ])("the project name is %s", (_name, path, expected) => {
    const state = { dev_root: "/dev", projects: [{ name: "Alpha Project", path: "/dev/alpha" }], ignored: [], issues: {} };
    expect(projectName(state, path)).toBe(expected);
  });

  it("tells top-level issues and counts children", () => {
    const tree: Issue[] = [{ id: "e" }, { id: "a", parent: "e" }, { id: "b", parent: "e" }, { id: "c", parent: "" }];
    expect(topLevelIssues(tree).map((issue) => issue.id)).toEqual(["e", "c"]);
    expect(childCounts(tree)).toEqual(new Map([["e", 2]]));
  });

  it.each([
    [{ id: "a", status: "closed" }, "closed"],
    [{ id: "b", status: "open" }, "blocked"],
    [{ id: "c", status: "in_progress" }, "ready"],
    [{ id: "d", status: "open" }, "ready"],
  ])("the list shows %o as %s", (issue, expected) => {
    expect(listState(issue, new Set(["a", "b"]))).toBe(expected);
  });
});

describe("collapsed columns", () => {
  it.each<[string, string | null, Partial<typeof DEFAULT_COLLAPSED>]>([
    ["nothing stored gives the defaults", null, {}],
    ["unreadable text gives the defaults", "{nope", {}],
    ["a list gives the defaults", "[true]", {}],
    ["a missing key keeps its default", '{"inbox": false}', { inbox: false }],
    ["a value that is not a flag keeps its default", '{"done": "no", "blocked": false}', { blocked: false }],
  ])("%s", (_name, text, changes) => {
    expect(parseCollapsedFlags(text)).toEqual({ ...DEFAULT_COLLAPSED, ...changes });
  });
});
