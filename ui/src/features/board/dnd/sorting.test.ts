import type { ClientRect } from "@dnd-kit/core";
import { verticalListSortingStrategy } from "@dnd-kit/sortable";
import { describe, expect, it } from "vitest";
import { fixedGapListStrategy } from "./sorting";

const GAP = 8;

/** A column of cards of the given heights, `GAP` apart, from y = 100. */
function column(heights: number[]): ClientRect[] {
  let top = 100;
  return heights.map((height) => {
    const rect = { left: 10, top, width: 280, height, right: 290, bottom: top + height };
    top += height + GAP;
    return rect;
  });
}

describe("the column sorting strategy", () => {
  const rects = column([70, 90, 70, 110, 70, 70]);
  const strategy = fixedGapListStrategy(GAP);

  // Every card, for drags down, up and in place, between the first, middle and last places.
  const moves = [
    [0, 5],
    [0, 2],
    [1, 4],
    [5, 0],
    [4, 1],
    [3, 3],
    [2, 2],
  ] as const;
  it.each(moves)("moves each card as the toolkit's list strategy does, dragging %i over %i", (activeIndex, overIndex) => {
    for (let index = 0; index < rects.length; index++) {
      const args = { activeIndex, overIndex, index, rects, activeNodeRect: rects[activeIndex]! };
      expect(strategy(args), `card ${index}`).toEqual(verticalListSortingStrategy(args));
    }
  });

  it("moves the cards between by the dragged card's height and the gap where their neighbours are not drawn", () => {
    // A windowed column: only cards 0 (dragged), 4 and 5 are drawn; 5 is the card under it.
    const sparse: ClientRect[] = [];
    sparse[0] = rects[0]!;
    sparse[4] = rects[4]!;
    sparse[5] = rects[5]!;
    const at = (index: number) => strategy({ activeIndex: 0, overIndex: 5, index, rects: sparse, activeNodeRect: null });
    expect(at(4)).toEqual({ x: 0, y: -(70 + GAP), scaleX: 1, scaleY: 1 });
    expect(at(5)).toEqual({ x: 0, y: -(70 + GAP), scaleX: 1, scaleY: 1 });
    expect(at(0)).toEqual({ x: 0, y: rects[5]!.bottom - rects[0]!.bottom, scaleX: 1, scaleY: 1 });
  });

  it("leaves every card in place when the dragged card is not in the column, and the card itself with no card under it", () => {
    expect(strategy({ activeIndex: -1, overIndex: 2, index: 1, rects, activeNodeRect: null })).toBeNull();
    expect(strategy({ activeIndex: 1, overIndex: -1, index: 1, rects, activeNodeRect: rects[1]! })).toBeNull();
    expect(strategy({ activeIndex: 1, overIndex: -1, index: 3, rects, activeNodeRect: rects[1]! })).toEqual({
      x: 0,
      y: 0,
      scaleX: 1,
      scaleY: 1,
    });
  });
});
