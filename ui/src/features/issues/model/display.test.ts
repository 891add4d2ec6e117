import { describe, expect, it } from "vitest";
import { buildDisplayColumns, displayColumnOfIssue } from "./display";
import { issuesById } from "./issue-fields";
import { reconcileLayout } from "./layout";
import { issue, layout, received, type TestIssue } from "./test-issues";
import type { ColumnKey, DisplayColumns } from "./types";

const ids = (columns: DisplayColumns<TestIssue>) =>
  Object.fromEntries(Object.entries(columns).map(([key, list]) => [key, list.map((i) => i.id)]));

describe("buildDisplayColumns", () => {
  const issues = [
    issue("i1"),
    issue("i2"),
    issue("r1"),
    issue("r2"),
    issue("p1", "in_progress"),
    issue("d1", "closed", { closed_at: "2024-05-01T10:00:00Z" }),
  ];
  const byId = issuesById(issues);
  const base = layout({ inbox: ["i1", "i2"], ready: ["r1", "r2"], in_progress: ["p1"], done: ["d1"] });

  it("moves only blocked Inbox and Ready cards into Blocked, Inbox cards first", () => {
    const blocked = new Set(["r1", "i2", "p1", "d1"]);
    expect(ids(buildDisplayColumns(base, byId, blocked))).toEqual({
      inbox: ["i1"],
      blocked: ["i2", "r1"],
      ready: ["r2"],
      in_progress: ["p1"],
      done: ["d1"],
    });
  });

  it("filters cards and skips ids the map does not know without changing the layout", () => {
    const withGhost = layout({ ...base, ready: ["ghost", "r1", "r2"] });
    const before = structuredClone(withGhost);
    const columns = buildDisplayColumns(withGhost, byId, new Set(["i1"]), (i) => i.id !== "r2");
    expect(ids(columns)).toEqual({
      inbox: ["i2"],
      blocked: ["i1"],
      ready: ["r1"],
      in_progress: ["p1"],
      done: ["d1"],
    });
    expect(withGhost).toEqual(before);
  });

  it("shows Done without a readable closing time first, then newest first, layout order breaking ties", () => {
    const done = [
      issue("old", "closed", { closed_at: "2023-01-01T00:00:00Z" }),
      issue("none1", "closed"),
      issue("new", "closed", { closed_at: "2024-06-01T00:00:00+02:00" }),
      issue("tieA", "closed", { closed_at: "2024-03-01T00:00:00Z" }),
      issue("bad", "closed", { closed_at: "not a date" }),
      issue("tieB", "closed", { closed_at: "2024-03-01T00:00:00.000Z" }),
      received({ ...issue("num", "closed"), closed_at: 1700000000000 }),
      issue("none2", "closed"),
    ];
    const order = layout({ done: done.map((i) => i.id) });
    const columns = buildDisplayColumns(order, issuesById(done), new Set());
    expect(columns.done.map((i) => i.id)).toEqual(["none1", "bad", "num", "none2", "new", "tieA", "tieB", "old"]);
  });

  it("draws a reconciled board with new issues in Inbox", () => {
    const all = [issue("x"), issue("n")];
    const reconciled = reconcileLayout(all, layout({ ready: ["x"] }));
    expect(ids(buildDisplayColumns(reconciled, issuesById(all), new Set()))).toMatchObject({
      inbox: ["n"],
      ready: ["x"],
    });
  });
});

describe("displayColumnOfIssue", () => {
  const stored = layout({ inbox: ["inb", "blk"], ready: ["rdy"], done: ["reopened"] });
  it.each<[string, TestIssue, ColumnKey]>([
    ["closed gives Done wherever it is stored", issue("inb", "closed"), "done"],
    ["in progress gives In Progress, blocked or not", issue("blk", "in_progress"), "in_progress"],
    ["a blocked open issue gives Blocked", issue("blk"), "blocked"],
    ["an open issue stored in Inbox gives Inbox", issue("inb"), "inbox"],
    ["an open issue stored in Ready gives Ready", issue("rdy"), "ready"],
    ["an open issue the layout does not list gives Ready", issue("new"), "ready"],
    ["an open issue stored in Done is read unreconciled: Ready", issue("reopened"), "ready"],
  ])("%s", (_name, subject, expected) => {
    expect(displayColumnOfIssue(subject, stored, new Set(["blk"]))).toBe(expected);
  });

  it("reads a missing or malformed stored layout as empty", () => {
    expect(displayColumnOfIssue(issue("inb"), null, new Set())).toBe("ready");
    expect(displayColumnOfIssue(issue("inb"), { inbox: "inb" }, new Set())).toBe("ready");
  });

  it("disagrees with the board for a new open issue until the layout is stored", () => {
    const issues = [issue("old"), issue("new")];
    const storedLayout = layout({ ready: ["old"] });
    expect(displayColumnOfIssue(issue("new"), storedLayout, new Set())).toBe("ready");
    expect(reconcileLayout(issues, storedLayout).inbox).toEqual(["new"]);
  });
});
