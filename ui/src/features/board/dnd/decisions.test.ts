import { describe, expect, it } from "vitest";
import type { BoardOrder } from "../../issues";
import { layoutDuringDrag, planDrop, type DropInput } from "./decisions";

const layout: BoardOrder = {
  inbox: ["i1"],
  ready: ["r1", "r2", "r3"],
  in_progress: ["p1", "p2"],
  done: ["d1"],
};
const collapsed = { inbox: true, blocked: true, ready: false, in_progress: false, done: true };

function drop(overrides: Partial<DropInput>) {
  return planDrop({
    layout,
    draggedId: "r1",
    overId: null,
    pointerColumn: null,
    insertBeforeIn: () => null,
    status: "open",
    collapsed,
    canConfirmClose: true,
    ...overrides,
  });
}

describe("what a drop does", () => {
  it.each<
    [
      string,
      Partial<DropInput>,
      { target: string; status: string | null; askReason: boolean; hold: string | null; list: string[] },
    ]
  >([
    [
      "reorder within Ready writes the layout only",
      { overId: "r3", insertBeforeIn: (column) => (column === "ready" ? "r3" : null) },
      { target: "ready", status: null, askReason: false, hold: null, list: ["r2", "r1", "r3"] },
    ],
    [
      "Inbox to Ready for an open issue changes no status",
      { draggedId: "i1", overId: "ready", status: "open" },
      { target: "ready", status: null, askReason: false, hold: null, list: ["r1", "r2", "r3", "i1"] },
    ],
    [
      "Inbox to Ready for an issue of another status sets it open",
      { draggedId: "i1", overId: "ready", status: "deferred" },
      { target: "ready", status: "open", askReason: false, hold: null, list: ["r1", "r2", "r3", "i1"] },
    ],
    [
      "Ready to In Progress sets in_progress at the insertion point",
      { overId: "p2", insertBeforeIn: () => "p2" },
      { target: "in_progress", status: "in_progress", askReason: false, hold: null, list: ["p1", "r1", "p2"] },
    ],
    [
      "Done to Ready reopens without asking",
      { draggedId: "d1", overId: "r1", status: "closed", insertBeforeIn: () => "r1" },
      { target: "ready", status: "open", askReason: false, hold: null, list: ["d1", "r1", "r2", "r3"] },
    ],
    [
      "a drop on collapsed Done asks for a reason, lands at the end and holds Done open",
      { pointerColumn: "done", overId: "p1", insertBeforeIn: () => "d1" },
      { target: "done", status: "closed", askReason: true, hold: "done", list: ["d1", "r1"] },
    ],
    [
      "without a close confirmation Done closes straight away",
      { pointerColumn: "done", canConfirmClose: false },
      { target: "done", status: "closed", askReason: false, hold: "done", list: ["d1", "r1"] },
    ],
    [
      "a Done card dropped back on Done writes the layout only",
      { draggedId: "d1", pointerColumn: "done", status: "closed" },
      { target: "done", status: null, askReason: false, hold: "done", list: ["d1"] },
    ],
    [
      "the pointer column beats the card under the dragged one",
      { pointerColumn: "inbox", overId: "p1" },
      { target: "inbox", status: null, askReason: false, hold: "inbox", list: ["i1", "r1"] },
    ],
    [
      "an expanded column is not held",
      { pointerColumn: "inbox", collapsed: { ...collapsed, inbox: false } },
      { target: "inbox", status: null, askReason: false, hold: null, list: ["i1", "r1"] },
    ],
    [
      "an issue the board does not know writes no status",
      { overId: "in_progress", status: undefined },
      { target: "in_progress", status: null, askReason: false, hold: null, list: ["p1", "p2", "r1"] },
    ],
    [
      "with no target at all the card stays in its column",
      { overId: null },
      { target: "ready", status: null, askReason: false, hold: null, list: ["r2", "r3", "r1"] },
    ],
  ])("%s", (_name, input, expected) => {
    const plan = drop(input);
    expect(plan.kind).toBe("drop");
    if (plan.kind !== "drop") return;
    expect(plan.target).toBe(expected.target);
    expect(plan.status).toBe(expected.status);
    expect(plan.askReason).toBe(expected.askReason);
    expect(plan.holdColumn).toBe(expected.hold);
    expect(plan.layout[plan.target]).toEqual(expected.list);
    const all = Object.values(plan.layout).flat();
    expect(all.filter((id) => id === (input.draggedId ?? "r1"))).toHaveLength(1);
  });

  it("the Blocked column refuses drops", () => {
    expect(drop({ overId: "blocked" })).toEqual({ kind: "none" });
    expect(drop({ pointerColumn: null, overId: "blocked", draggedId: "unknown" })).toEqual({ kind: "none" });
  });

  it("a dragged id the layout does not hold, over nothing, has no target", () => {
    expect(drop({ draggedId: "ghost" })).toEqual({ kind: "none" });
  });
});

describe("the layout while a card is dragged", () => {
  const base = {
    layout,
    snapshot: layout,
    draggedId: "r1",
    pointerColumn: null,
    over: null,
    centerY: null,
    inboxInsertBefore: null,
  } as const;
  const card = (top: number) => ({ left: 0, top, width: 100, height: 40 });

  it("over Done shows the layout from before the drag", () => {
    const moved = { ...layout, ready: ["r2", "r3"], in_progress: ["p1", "p2", "r1"] };
    expect(layoutDuringDrag({ ...base, layout: moved, pointerColumn: "done" })).toBe(layout);
  });

  it("over Inbox joins Inbox at the pointer's height, once", () => {
    const next = layoutDuringDrag({ ...base, pointerColumn: "inbox", inboxInsertBefore: "i1" });
    expect(next.inbox).toEqual(["r1", "i1"]);
    expect(next.ready).toEqual(["r2", "r3"]);
    expect(layoutDuringDrag({ ...base, layout: next, pointerColumn: "inbox", inboxInsertBefore: null })).toBe(next);
  });

  it.each([
    ["above the middle of a card goes before it", { id: "p2", rect: card(100) }, 110, ["p1", "r1", "p2"]],
    ["below the middle of a card goes after it", { id: "p1", rect: card(100) }, 130, ["p1", "r1", "p2"]],
    ["below the middle of the last card goes to the end", { id: "p2", rect: card(100) }, 130, ["p1", "p2", "r1"]],
    ["over a column itself goes to the end", { id: "in_progress", rect: null }, 0, ["p1", "p2", "r1"]],
  ])("%s", (_name, over, centerY, expected) => {
    expect(layoutDuringDrag({ ...base, over, centerY }).in_progress).toEqual(expected);
  });

  it.each([
    ["over a card of its own column", { id: "r3", rect: card(0) }],
    ["over the Blocked column", { id: "blocked", rect: null }],
    ["over nothing", null],
  ])("changes nothing %s", (_name, over) => {
    expect(layoutDuringDrag({ ...base, over, centerY: 50 })).toBe(layout);
  });
});
