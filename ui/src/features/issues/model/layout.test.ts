import { describe, expect, it } from "vitest";
import {
  applyReorderPatch,
  defaultLayout,
  dropTargetColumn,
  emptyLayout,
  inProgressEpics,
  layoutColumnOf,
  layoutsEqual,
  moveCard,
  reconcileLayout,
  toBoardOrder,
} from "./layout";
import { isDroppableColumn, isLayoutColumn } from "./columns";
import { issue, layout, receivedList } from "./test-issues";
import type { BoardOrder } from "./types";

describe("defaultLayout", () => {
  it("places issues by status alone, open ones in Ready, in issue order", () => {
    const issues = [
      issue("a"),
      issue("b", "closed"),
      issue("c", "in_progress"),
      issue("d", "blocked"),
      issue("e", "open", { issue_type: "epic" }),
    ];
    expect(defaultLayout(issues)).toEqual(layout({ ready: ["a", "d", "e"], in_progress: ["c"], done: ["b"] }));
  });

  it("places a repeated id once and skips elements without a text id", () => {
    const issues = receivedList([issue("a"), issue("a", "closed"), { id: 7 }, null]);
    expect(defaultLayout(issues)).toEqual(layout({ ready: ["a"] }));
  });
});

describe("toBoardOrder", () => {
  it.each([
    ["null", null],
    ["a list", [["a"], [], [], []]],
    ["a text", '{"inbox":[]}'],
    ["a missing key", { inbox: [], ready: [], in_progress: [] }],
    ["a key that is not a list", { inbox: "a", ready: [], in_progress: [], done: [] }],
  ])("reads %s as no layout", (_name, value) => {
    expect(toBoardOrder(value)).toBeNull();
  });

  it("keeps the text ids of a well-formed value and ignores other keys", () => {
    const value = { inbox: ["a", 3, null], ready: ["b"], in_progress: [], done: ["c"], extra: 1 };
    expect(toBoardOrder(value)).toEqual(layout({ inbox: ["a"], ready: ["b"], done: ["c"] }));
  });
});

describe("reconcileLayout", () => {
  const open3 = [issue("a"), issue("b"), issue("c")];

  it.each<[string, Parameters<typeof reconcileLayout>[0], unknown, BoardOrder]>([
    ["empty layout: the default layout", open3, layout(), layout({ ready: ["a", "b", "c"] })],
    ["no stored layout: the default layout", open3, null, layout({ ready: ["a", "b", "c"] })],
    ["malformed stored layout: the default layout", open3, { inbox: ["c"], ready: 5 }, layout({ ready: ["a", "b", "c"] })],
    ["no issues: the empty layout", [], layout({ ready: ["x"], done: ["y"] }), layout()],
    [
      "new open issues join a non-empty layout at the end of Inbox",
      [issue("x"), ...open3],
      layout({ inbox: ["x"] }),
      layout({ inbox: ["x", "a", "b", "c"] }),
    ],
    [
      "new closed and in-progress issues go to Done and In Progress",
      [issue("x"), issue("c1", "closed"), issue("p1", "in_progress")],
      layout({ ready: ["x"] }),
      layout({ ready: ["x"], in_progress: ["p1"], done: ["c1"] }),
    ],
    [
      "ids of issues that no longer exist or were left out disappear",
      [issue("a"), issue("b")],
      layout({ inbox: ["gone", "a"], ready: ["archived", "b"], done: ["child"] }),
      layout({ inbox: ["a"], ready: ["b"] }),
    ],
    [
      "an id in Ready and Done stays in Done only",
      [issue("a", "closed"), issue("b")],
      layout({ ready: ["a", "b"], done: ["a"] }),
      layout({ ready: ["b"], done: ["a"] }),
    ],
    [
      "the column further right wins a duplicate even against the status",
      [issue("a")],
      layout({ inbox: ["a"], ready: ["a"] }),
      layout({ ready: ["a"] }),
    ],
    [
      "an id twice in Ready keeps its first position",
      [issue("a"), issue("b"), issue("c")],
      layout({ ready: ["a", "b", "a", "c"] }),
      layout({ ready: ["a", "b", "c"] }),
    ],
    [
      "a closed issue in Inbox moves to the end of Done",
      [issue("a", "closed"), issue("d", "closed")],
      layout({ inbox: ["a"], done: ["d"] }),
      layout({ done: ["d", "a"] }),
    ],
    [
      "an issue now in progress stored in Ready moves to the end of In Progress",
      [issue("a", "in_progress"), issue("p", "in_progress")],
      layout({ ready: ["a"], in_progress: ["p"] }),
      layout({ in_progress: ["p", "a"] }),
    ],
    [
      "a closed issue in In Progress moves to Done",
      [issue("a", "closed"), issue("b")],
      layout({ ready: ["b"], in_progress: ["a"] }),
      layout({ ready: ["b"], done: ["a"] }),
    ],
    [
      "a reopened epic stored in In Progress goes to the top of Ready",
      [issue("e", "open", { issue_type: "epic" }), issue("r")],
      layout({ ready: ["r"], in_progress: ["e"] }),
      layout({ ready: ["e", "r"] }),
    ],
    [
      "a reopened epic stored in Done goes to the end of Inbox",
      [issue("e", "open", { issue_type: "epic" }), issue("i")],
      layout({ inbox: ["i"], done: ["e"] }),
      layout({ inbox: ["i", "e"] }),
    ],
    [
      "a reopened non-epic from In Progress or Done goes to the end of Inbox",
      [issue("p"), issue("d"), issue("i")],
      layout({ inbox: ["i"], in_progress: ["p"], done: ["d"] }),
      layout({ inbox: ["i", "p", "d"] }),
    ],
    [
      "of several epics leaving In Progress, the last one there ends on top",
      [issue("e1", "open", { issue_type: "epic" }), issue("e2", "open", { issue_type: "epic" }), issue("r")],
      layout({ ready: ["r"], in_progress: ["e1", "e2"] }),
      layout({ ready: ["e2", "e1", "r"] }),
    ],
    [
      "an unknown status behaves like open: it stays in Ready",
      [issue("a", "deferred")],
      layout({ ready: ["a"] }),
      layout({ ready: ["a"] }),
    ],
    [
      "an unknown status stored in Done moves to the end of Inbox",
      [issue("a", "deferred"), issue("i")],
      layout({ inbox: ["i"], done: ["a"] }),
      layout({ inbox: ["i", "a"] }),
    ],
    [
      "open issues in Inbox and Ready keep their places",
      [issue("a"), issue("b"), issue("c")],
      layout({ inbox: ["b"], ready: ["c", "a"] }),
      layout({ inbox: ["b"], ready: ["c", "a"] }),
    ],
    [
      "an issue listed twice in the issue list is added once",
      [issue("x"), issue("a"), issue("a")],
      layout({ ready: ["x"] }),
      layout({ inbox: ["a"], ready: ["x"] }),
    ],
  ])("%s", (_name, issues, stored, expected) => {
    expect(reconcileLayout(issues, stored)).toEqual(expected);
  });

  it("does not change the stored layout it is given", () => {
    const stored = layout({ inbox: ["a", "gone"], done: ["b"] });
    const before = structuredClone(stored);
    reconcileLayout([issue("a", "closed"), issue("b")], stored);
    expect(stored).toEqual(before);
  });

  it("gives the same result from the empty and from the default layout when there are issues", () => {
    const issues = [issue("a"), issue("b", "closed"), issue("c", "in_progress")];
    expect(reconcileLayout(issues, emptyLayout())).toEqual(reconcileLayout(issues, defaultLayout(issues)));
  });
});

describe("layoutsEqual and layoutColumnOf", () => {
  it("compares every column position by position", () => {
    expect(layoutsEqual(layout({ ready: ["a", "b"] }), layout({ ready: ["a", "b"] }))).toBe(true);
    expect(layoutsEqual(layout({ ready: ["a", "b"] }), layout({ ready: ["b", "a"] }))).toBe(false);
    expect(layoutsEqual(layout({ ready: ["a"] }), layout({ inbox: ["a"] }))).toBe(false);
    expect(layoutsEqual(layout({ done: ["a"] }), layout({ done: ["a", "b"] }))).toBe(false);
  });

  it.each([
    ["a stored column key", "done", "done"],
    ["an id in Ready", "a", "ready"],
    ["an id in two lists: the first of inbox, ready, in_progress, done", "b", "ready"],
    ["an id no list holds", "zz", null],
    ["the derived Blocked key", "blocked", null],
  ])("%s", (_name, key, expected) => {
    expect(layoutColumnOf(layout({ ready: ["a", "b"], done: ["b"] }), key)).toBe(expected);
  });

  it("tells stored and droppable columns", () => {
    expect(["inbox", "blocked", "ready", "in_progress", "done", "x"].map(isLayoutColumn)).toEqual([
      true,
      false,
      true,
      true,
      true,
      false,
    ]);
    expect(isDroppableColumn("blocked")).toBe(false);
    expect(isDroppableColumn("in_progress")).toBe(true);
  });
});

describe("moveCard", () => {
  const base = layout({ inbox: ["a", "b"], ready: ["c", "d", "e"] });
  it.each<[string, string, "inbox" | "ready" | "in_progress" | "done", string | undefined, BoardOrder]>([
    ["appends without an id to insert before", "a", "ready", undefined, layout({ inbox: ["b"], ready: ["c", "d", "e", "a"] })],
    ["inserts before a held id", "a", "ready", "d", layout({ inbox: ["b"], ready: ["c", "a", "d", "e"] })],
    [
      "appends when the target list does not hold the id",
      "a",
      "ready",
      "b",
      layout({ inbox: ["b"], ready: ["c", "d", "e", "a"] }),
    ],
    ["re-inserts within its own column", "e", "ready", "c", layout({ inbox: ["a", "b"], ready: ["e", "c", "d"] })],
    ["moves to the end of its own column", "c", "ready", undefined, layout({ inbox: ["a", "b"], ready: ["d", "e", "c"] })],
    ["adds an id no list held", "n", "done", undefined, layout({ inbox: ["a", "b"], ready: ["c", "d", "e"], done: ["n"] })],
  ])("%s", (_name, id, column, before, expected) => {
    expect(moveCard(base, id, column, before)).toEqual(expected);
  });

  it("removes every copy of the id and leaves the input alone", () => {
    const twice = layout({ inbox: ["a"], done: ["a", "b"] });
    expect(moveCard(twice, "a", "ready")).toEqual(layout({ ready: ["a"], done: ["b"] }));
    expect(twice).toEqual(layout({ inbox: ["a"], done: ["a", "b"] }));
  });
});

describe("dropTargetColumn", () => {
  const base = layout({ inbox: ["a"], ready: ["b"], in_progress: ["c"] });
  it.each<[string, string | null, string | null, string | null]>([
    ["the droppable column under the pointer wins", "done", "b", "done"],
    ["without a pointer column, a column id under the card", null, "in_progress", "in_progress"],
    ["without a pointer column, the column of the card under the card", null, "c", "in_progress"],
    ["a pointer column that is not droppable is passed over", "blocked", "b", "ready"],
    ["without either, the dragged card's own column", null, null, "inbox"],
    ["a target that is the Blocked column gives no drop", null, "blocked", null],
    ["a card no column holds gives no drop", null, "zz", null],
  ])("%s", (_name, pointer, over, expected) => {
    expect(dropTargetColumn(base, "a", pointer, over)).toBe(expected);
  });

  it("gives no drop for a dragged card no column holds", () => {
    expect(dropTargetColumn(base, "zz")).toBeNull();
  });
});

describe("applyReorderPatch", () => {
  const stored = layout({ inbox: ["a", "b"], ready: ["c", "d"], in_progress: ["e"], done: ["f"] });
  it.each<[string, Record<string, unknown>, BoardOrder]>([
    [
      "only Ready: the new list wins ids held elsewhere",
      { ready: ["d", "a"] },
      layout({ inbox: ["b"], ready: ["d", "a"], in_progress: ["e"], done: ["f"] }),
    ],
    [
      "the patched column further left wins among patched ones",
      { done: ["x", "c"], ready: ["c", "y"] },
      layout({ inbox: ["a", "b"], ready: ["c", "y"], in_progress: ["e"], done: ["x"] }),
    ],
    [
      "an empty patch list empties the column and drops its ids",
      { ready: [] },
      layout({ inbox: ["a", "b"], in_progress: ["e"], done: ["f"] }),
    ],
    [
      "duplicates inside a patch list are placed once; non-lists are ignored",
      { in_progress: ["e", "e", 3, "a"], inbox: "nope" },
      layout({ inbox: ["b"], ready: ["c", "d"], in_progress: ["e", "a"], done: ["f"] }),
    ],
  ])("%s", (_name, patch, expected) => {
    expect(applyReorderPatch(stored, patch)).toEqual(expected);
  });

  it("starts from the empty layout when none is stored", () => {
    expect(applyReorderPatch(null, { done: ["a"] })).toEqual(layout({ done: ["a"] }));
  });
});

describe("inProgressEpics", () => {
  const epic = (id: string, status = "in_progress") => issue(id, status, { issue_type: "epic" });
  const issues = [epic("e1"), issue("t", "in_progress"), epic("e2"), epic("e3"), epic("e4", "open")];

  it("orders in-progress epics by the stored In Progress list, unlisted ones last in issue order", () => {
    const stored = layout({ in_progress: ["t", "e3", "e1"] });
    expect(inProgressEpics(issues, stored).map((i) => i.id)).toEqual(["e3", "e1", "e2"]);
  });

  it("keeps issue order without a stored layout", () => {
    expect(inProgressEpics(issues, null).map((i) => i.id)).toEqual(["e1", "e2", "e3"]);
  });
});
