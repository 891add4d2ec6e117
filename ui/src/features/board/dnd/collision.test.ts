import type { ClientRect, DroppableContainer } from "@dnd-kit/core";
import { describe, expect, it } from "vitest";
import { boardCollisionDetection, boardCollisions, type DropArea } from "./collision";
import { isClick } from "./click";
import { cardBeforeAtY, columnAtPointerX } from "./pointer";

const box = (left: number, top: number, width: number, height: number) => ({ left, top, width, height });

// Two columns side by side, 100 wide and 400 tall, 20 apart; two cards in the first one.
const ready: DropArea = { id: "ready", rect: box(0, 0, 100, 400) };
const inProgress: DropArea = { id: "in_progress", rect: box(120, 0, 100, 400) };
const cardA: DropArea = { id: "qd-1", rect: box(10, 10, 80, 40) };
const cardB: DropArea = { id: "qd-2", rect: box(10, 60, 80, 40) };
const areas = [ready, inProgress, cardA, cardB];
const ids = (found: DropArea[]) => found.map((area) => area.id);

describe("board collisions", () => {
  it.each([
    ["a card under the pointer wins alone over its column", { x: 50, y: 30 }, box(0, 0, 1, 1), ["qd-1"]],
    // The cards stand 10 apart here; each reaches half the board's card gap (4) into it.
    ["the pointer just below a card is on it", { x: 50, y: 53 }, box(0, 0, 1, 1), ["qd-1"]],
    ["the pointer just above a card is on it", { x: 50, y: 57 }, box(0, 0, 1, 1), ["qd-2"]],
    ["the pointer in the middle of a wider gap is on the column", { x: 50, y: 55 }, box(0, 0, 1, 1), ["ready"]],
    ["the pointer beside a card, in its column, is on the column", { x: 5, y: 30 }, box(0, 0, 1, 1), ["ready"]],
    ["columns alone under the pointer all count", { x: 160, y: 200 }, box(0, 0, 1, 1), ["in_progress"]],
    ["the pointer on a column's edge is inside it", { x: 220, y: 400 }, box(0, 0, 1, 1), ["in_progress"]],
    // Pointer between the columns: everything is ranked by corner distance from the dragged card.
    [
      "outside every target the dragged card's corners decide",
      { x: 110, y: 500 },
      box(118, 2, 100, 400),
      ["in_progress", "ready", "qd-2", "qd-1"],
    ],
  ])("%s", (_name, pointer, dragged, expected) => {
    expect(ids(boardCollisions(areas, pointer, dragged))).toEqual(expected);
  });

  it("of two cards under the pointer (one shifted over the other) the nearer by corner mean wins", () => {
    const shifted: DropArea = { id: "qd-3", rect: box(10, 40, 80, 40) };
    expect(ids(boardCollisions([ready, cardA, shifted], { x: 50, y: 47 }, box(0, 0, 1, 1)))).toEqual(["qd-3"]);
    expect(ids(boardCollisions([ready, cardA, shifted], { x: 50, y: 43 }, box(0, 0, 1, 1)))).toEqual(["qd-1"]);
  });

  it("ranks overlapping columns under the pointer nearest first", () => {
    const wide: DropArea = { id: "done", rect: box(0, 0, 400, 400) };
    expect(ids(boardCollisions([wide, inProgress], { x: 170, y: 200 }, box(0, 0, 1, 1)))).toEqual(["in_progress", "done"]);
  });

  it("falls back to corner distance when no pointer is known", () => {
    expect(ids(boardCollisions([ready, inProgress], null, box(0, 0, 100, 400)))).toEqual(["ready", "in_progress"]);
  });

  it("reports the pointer it sees and answers in the toolkit's collision form", () => {
    const seen: unknown[] = [];
    const detect = boardCollisionDetection((pointer) => seen.push(pointer));
    const container = (id: string) => ({ id, node: { current: null } }) as unknown as DroppableContainer;
    const rect = (area: DropArea): ClientRect => ({
      ...area.rect,
      right: area.rect.left + area.rect.width,
      bottom: area.rect.top + area.rect.height,
    });
    const result = detect({
      active: {} as never,
      collisionRect: rect({ id: "x", rect: box(0, 0, 10, 10) }),
      droppableRects: new Map([
        ["ready", rect(ready)],
        ["qd-1", rect(cardA)],
      ]),
      droppableContainers: [container("ready"), container("qd-1"), container("unmeasured")],
      pointerCoordinates: { x: 50, y: 30 },
    });
    expect(seen).toEqual([{ x: 50, y: 30 }]);
    expect(result.map((collision) => collision.id)).toEqual(["qd-1"]);
  });
});

describe("pointer column and insertion point", () => {
  const inbox = box(0, 0, 44, 400);
  const done = box(600, 0, 288, 400);
  it.each([
    [22, "inbox"],
    [44, "inbox"],
    [45, null],
    [600, "done"],
    [888, "done"],
    [300, null],
    [null, null],
  ])("x %s is in %s", (x, expected) => {
    expect(columnAtPointerX(x, { inbox, done })).toBe(expected);
  });

  it("only looks at the columns it is given", () => {
    expect(columnAtPointerX(20, { done })).toBeNull();
  });

  const cards = [
    { id: "a", rect: box(0, 0, 100, 40) }, // middle 20
    { id: "dragged", rect: box(0, 50, 100, 40) }, // middle 70, skipped
    { id: "b", rect: box(0, 100, 100, 40) }, // middle 120
  ];
  it.each([
    [5, "a"],
    [20, "b"],
    [60, "b"],
    [119, "b"],
    [120, null],
    [500, null],
    [null, null],
  ])("y %s goes before %s", (y, expected) => {
    expect(cardBeforeAtY(cards, "dragged", y)).toBe(expected);
  });
});

describe("click or drag", () => {
  it.each([
    [{ x: 10, y: 10 }, { x: 14, y: 10 }, true],
    [{ x: 10, y: 10 }, { x: 13, y: 14 }, true], // exactly 5
    [{ x: 10, y: 10 }, { x: 16, y: 10 }, false],
    [null, { x: 100, y: 100 }, true],
  ])("press %o, release %o: click %s", (start, end, expected) => {
    expect(isClick(start, end)).toBe(expected);
  });
});
