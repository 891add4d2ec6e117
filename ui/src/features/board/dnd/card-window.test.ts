import { describe, expect, it } from "vitest";
import { CARD_CHUNK, chunkedWindow, firstUndrawnIndex, withDraggedIndex } from "./card-window";

const span = (indexes: number[]) => [indexes[0], indexes.at(-1), indexes.length];

describe("the drawn window of a long column", () => {
  it.each([
    // visible start, visible end, overscan, count → first, last, how many
    ["the top of the column", 0, 10, 6, 2000, [0, 23, 24]],
    ["a window inside one chunk's reach", 20, 30, 6, 2000, [8, 39, 32]],
    ["a window starting on a chunk boundary", 14, 24, 6, 2000, [8, 31, 24]],
    ["the end of the column, cut at the last card", 1990, 1999, 6, 2000, [1984, 1999, 16]],
    ["a column shorter than a chunk", 0, 4, 6, 5, [0, 4, 5]],
  ])("%s", (_name, startIndex, endIndex, overscan, count, expected) => {
    expect(span(chunkedWindow({ startIndex, endIndex, overscan, count }))).toEqual(expected);
  });

  it("holds every visible card and the overscan, and is contiguous", () => {
    for (let startIndex = 0; startIndex < 100; startIndex++) {
      const window = chunkedWindow({ startIndex, endIndex: startIndex + 9, overscan: 6, count: 120 });
      expect(window[0]).toBeLessThanOrEqual(Math.max(0, startIndex - 6));
      expect(window.at(-1)).toBeGreaterThanOrEqual(Math.min(119, startIndex + 15));
      expect(window.every((index, at) => at === 0 || index === window[at - 1]! + 1)).toBe(true);
    }
  });

  it("moves only in whole chunks while the column scrolls card by card", () => {
    const firsts = new Set<number>();
    for (let startIndex = 0; startIndex < 200; startIndex++) {
      firsts.add(chunkedWindow({ startIndex, endIndex: startIndex + 9, overscan: 6, count: 2000 })[0]!);
    }
    // 200 cards scrolled past, the window's first card changed 24 times, a chunk each time.
    expect([...firsts]).toEqual(Array.from({ length: 25 }, (_, step) => step * CARD_CHUNK));
  });

  it("draws nothing of an empty column", () => {
    expect(chunkedWindow({ startIndex: 0, endIndex: 0, overscan: 6, count: 0 })).toEqual([]);
  });
});

describe("the dragged card and the first card below the window", () => {
  it.each([
    ["a dragged card inside the window changes nothing", [4, 5, 6], 5, [4, 5, 6]],
    ["no dragged card changes nothing", [4, 5, 6], -1, [4, 5, 6]],
    ["a dragged card above the window is drawn first", [4, 5, 6], 1, [1, 4, 5, 6]],
    ["a dragged card below the window is drawn last", [4, 5, 6], 40, [4, 5, 6, 40]],
  ])("%s", (_name, window, dragged, expected) => {
    expect(withDraggedIndex([...window], dragged)).toEqual(expected);
  });

  it.each([
    ["the card after the window", [4, 5, 6], -1, 100, 7],
    ["skipping the dragged card right below the window", [4, 5, 6], 7, 100, 8],
    ["none at the column's end", [97, 98, 99], -1, 100, null],
    ["none for an empty window", [], -1, 100, null],
  ])("%s", (_name, window, dragged, total, expected) => {
    expect(firstUndrawnIndex(window, dragged, total)).toBe(expected);
  });
});
