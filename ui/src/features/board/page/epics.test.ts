import { describe, expect, it, vi } from "vitest";
import { issue, layout } from "../../issues/model/test-issues";
import type { BoardOrder } from "../../issues";
import type { Issue } from "../../../lib/types";
import {
  childrenByEpic,
  epicStatusEffect,
  isMainExpanded,
  isStaleExpanded,
  MAIN_BOARD,
  stopWork,
  stopWorkLayout,
  stripEpics,
  topLevelEpicIds,
} from "./epics";
import { nextMenuIndex } from "./menu-keys";

const epic = (id: string, status = "in_progress") => issue(id, status, { issue_type: "epic" }) as Issue;
const ids = (list: { id: string }[]) => list.map((entry) => entry.id);

describe("the strips above the main board", () => {
  const e1 = epic("e1");
  const e2 = epic("e2");
  const gone = epic("e3", "open");
  it.each<[string, Issue[], Issue[], string[]]>([
    ["no epic in progress: no strip", [], [], []],
    ["epics in progress in the order given", [e2, e1], [], ["e2", "e1"]],
    ["a leaving epic follows the ones in progress", [e1], [gone], ["e1", "e3"]],
    ["a leaving epic that is in progress again shows once, in its place", [e1, e2], [e1], ["e1", "e2"]],
  ])("%s", (_name, inProgress, leaving, expected) => {
    expect(ids(stripEpics(inProgress, new Map(leaving.map((entry) => [entry.id, entry]))))).toEqual(expected);
  });

  it.each<[string, string, string[], boolean, boolean]>([
    ["the main board's own value", MAIN_BOARD, ["e1"], true, false],
    ["an epic with a strip", "e1", ["e1", "e2"], false, false],
    ["an epic without a strip (closed, reopened or gone)", "e9", ["e1"], true, true],
    ["an epic when there are no strips at all", "e1", [], true, true],
  ])("expanded value %s: main expanded, stale", (_name, expanded, strips, main, stale) => {
    const list = strips.map((id) => ({ id }));
    expect(isMainExpanded(expanded, list)).toBe(main);
    expect(isStaleExpanded(expanded, list)).toBe(stale);
  });

  it("groups children under their epic in issue order; grandchildren stay with their own parent", () => {
    const tree = [
      epic("e1"),
      issue("a", "open", { parent: "e1" }),
      issue("b", "open", { parent: "c" }),
      issue("c", "open", { parent: "e1" }),
      issue("d", "open", { parent: "" }),
    ] as Issue[];
    expect([...childrenByEpic(tree)].map(([key, list]) => [key, ids(list)])).toEqual([
      ["e1", ["a", "c"]],
      ["c", ["b"]],
    ]);
  });
});

describe("what a status change of an epic sets off", () => {
  const topLevel = [epic("e1", "open"), epic("e2", "in_progress"), issue("t1") as Issue];
  const epics = topLevelEpicIds(topLevel);
  const working = new Set(["e2"]);
  it.each<[string, string, string, ReturnType<typeof epicStatusEffect>]>([
    ["a top-level epic starting work arrives", "e1", "in_progress", "arrive"],
    ["a top-level epic already in progress does not arrive again", "e2", "in_progress", null],
    ["a top-level epic in progress that is reopened leaves", "e2", "open", "leave"],
    ["a top-level epic in progress that is closed leaves", "e2", "closed", "leave"],
    ["a top-level epic not in progress that is closed does nothing", "e1", "closed", null],
    // A child epic has no strip to arrive in: its arrival would never end.
    ["a child epic starting work in its sub-board does not arrive", "child-epic", "in_progress", null],
    ["an issue that is no epic does nothing", "t1", "in_progress", null],
  ])("%s", (_name, id, status, expected) => {
    expect(epicStatusEffect(id, status, epics, working)).toBe(expected);
  });

  it("counts only top-level epics", () => {
    expect([...topLevelEpicIds(topLevel)]).toEqual(["e1", "e2"]);
  });
});

describe("stopping work on an epic", () => {
  const topLevel = [issue("o1"), epic("e1"), issue("p1", "in_progress"), issue("o2"), issue("d1", "closed")] as Issue[];
  it.each<[string, unknown, BoardOrder]>([
    [
      "a stored layout keeps every other card where it was",
      layout({ inbox: ["o2"], ready: ["o1"], in_progress: ["p1", "e1"], done: ["d1"] }),
      layout({ inbox: ["o2"], ready: ["e1", "o1"], in_progress: ["p1"], done: ["d1"] }),
    ],
    // Nothing stored: the start is what the board shows (open issues in Ready), not an empty layout
    // that would send every other open card to Inbox.
    [
      "no stored layout starts from the layout the board shows",
      null,
      layout({ ready: ["e1", "o1", "o2"], in_progress: ["p1"], done: ["d1"] }),
    ],
    [
      "a malformed stored value counts as nothing stored",
      { ready: "nope" },
      layout({ ready: ["e1", "o1", "o2"], in_progress: ["p1"], done: ["d1"] }),
    ],
    [
      "an epic the stored layout lacks still goes to the top of Ready",
      layout({ ready: ["o1"] }),
      layout({ ready: ["e1", "o1"] }),
    ],
  ])("%s", (_name, stored, expected) => {
    expect(stopWorkLayout(stored, topLevel, "e1")).toEqual(expected);
  });

  const stored = layout({ ready: ["o1", "o2"], in_progress: ["e1", "p1"], done: ["d1"] });
  const fails = () => Promise.reject(new Error("database is locked"));
  const works = () => Promise.resolve(null);
  it.each<[string, BoardOrder | null, "layout" | "status" | null, boolean, (BoardOrder | null)[]]>([
    [
      "both writes succeed: the new layout is written once",
      stored,
      null,
      true,
      [layout({ ready: ["e1", "o1", "o2"], in_progress: ["p1"], done: ["d1"] })],
    ],
    [
      "a failed status write puts the stored layout back",
      stored,
      "status",
      false,
      [layout({ ready: ["e1", "o1", "o2"], in_progress: ["p1"], done: ["d1"] }), stored],
    ],
    [
      "a failed layout write puts the stored layout back",
      stored,
      "layout",
      false,
      [layout({ ready: ["e1", "o1", "o2"], in_progress: ["p1"], done: ["d1"] }), stored],
    ],
    [
      "with nothing stored before, a failure puts back nothing stored",
      null,
      "status",
      false,
      [layout({ ready: ["e1", "o1", "o2"], in_progress: ["p1"], done: ["d1"] }), null],
    ],
  ])("%s", async (_name, before, failing, succeeded, written) => {
    // Only the first layout write can fail: the write back after a failure goes through.
    const writeLayout = vi.fn((_value: BoardOrder | null) =>
      failing === "layout" && writeLayout.mock.calls.length === 1 ? fails() : works(),
    );
    const writeStatus = vi.fn(() => (failing === "status" ? fails() : works()));
    await expect(stopWork({ stored: before, topLevel, epicId: "e1", writeLayout, writeStatus })).resolves.toBe(succeeded);
    expect(writeLayout.mock.calls.map(([value]) => value)).toEqual(written);
    expect(writeStatus).toHaveBeenCalledWith("e1", "open");
  });

  it("a failure of the write back is ignored", async () => {
    const writeLayout = vi.fn(fails);
    await expect(stopWork({ stored, topLevel, epicId: "e1", writeLayout, writeStatus: works })).resolves.toBe(false);
    expect(writeLayout).toHaveBeenCalledTimes(2);
  });
});

describe("moving through a menu with the keyboard", () => {
  it.each<[string, number, number, string, number | null]>([
    ["down from the button goes to the first item", -1, 3, "ArrowDown", 0],
    ["down moves on", 0, 3, "ArrowDown", 1],
    ["down from the last item wraps to the first", 2, 3, "ArrowDown", 0],
    ["up from the first item wraps to the last", 0, 3, "ArrowUp", 2],
    ["up from outside goes to the last", -1, 3, "ArrowUp", 2],
    ["Home goes to the first", 2, 3, "Home", 0],
    ["End goes to the last", 0, 3, "End", 2],
    ["other keys do not move", 1, 3, "a", null],
    ["an empty menu does not move", -1, 0, "ArrowDown", null],
  ])("%s", (_name, current, count, key, expected) => {
    expect(nextMenuIndex(current, count, key)).toBe(expected);
  });
});
