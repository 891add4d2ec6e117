import { describe, expect, it } from "vitest";
import {
  AUTO_SCROLL_BAND_PX,
  AUTO_SCROLL_MAX_STEP_PX,
  autoScrollStep,
  NO_INTENT,
  nextIntent,
  type ScrollIntent,
  type ScrollRange,
} from "./auto-scroll";

// A column body 300 wide and 600 tall at (100, 100): its bands are 40 px deep.
const body = { left: 100, top: 100, width: 300, height: 600 };
const bottom = body.top + body.height;
const down: ScrollIntent = { ...NO_INTENT, down: true };
const up: ScrollIntent = { ...NO_INTENT, up: true };
const range = (top: number, maxTop: number): ScrollRange => ({ left: 0, top, maxLeft: 0, maxTop });

describe("edge auto-scroll step", () => {
  it.each([
    ["above the bottom band", bottom - AUTO_SCROLL_BAND_PX, 0],
    ["at the band's inner side plus one", bottom - AUTO_SCROLL_BAND_PX + 1, 1],
    ["half way into the band", bottom - AUTO_SCROLL_BAND_PX / 2, AUTO_SCROLL_MAX_STEP_PX / 2],
    ["at the edge", bottom, AUTO_SCROLL_MAX_STEP_PX],
    ["past the edge, still within a band's width", bottom + 30, AUTO_SCROLL_MAX_STEP_PX],
    ["further past the edge", bottom + AUTO_SCROLL_BAND_PX + 1, 0],
  ])("pointer %s scrolls down by %s", (_name, y, expected) => {
    expect(autoScrollStep(body, () => range(1000, 10_000), { x: 200, y }, down).y).toBe(expected);
  });

  it.each([
    // The end of the column as measured now: a step never goes past it...
    ["a few pixels before the end", 9_990, 10_000, 10],
    ["at the end", 10_000, 10_000, 0],
    // ...and once the column has grown (its last cards measured taller), it goes on.
    ["at the old end after the column grew", 10_000, 10_500, AUTO_SCROLL_MAX_STEP_PX],
  ])("%s (at %s of %s) the step is %s", (_name, top, maxTop, expected) => {
    expect(autoScrollStep(body, () => range(top, maxTop), { x: 200, y: bottom }, down).y).toBe(expected);
  });

  it("scrolls up in the top band, never before the start", () => {
    const at = { x: 200, y: body.top + 2 };
    expect(autoScrollStep(body, () => range(500, 10_000), at, up).y).toBe(-Math.ceil((AUTO_SCROLL_MAX_STEP_PX * 38) / 40));
    expect(autoScrollStep(body, () => range(5, 10_000), at, up).y).toBe(-5);
    expect(autoScrollStep(body, () => range(0, 10_000), at, up).y).toBe(0);
  });

  it("scrolls only in a direction the pointer has moved in", () => {
    const at = { x: 200, y: bottom - 2 };
    expect(autoScrollStep(body, () => range(1000, 10_000), at, NO_INTENT).y).toBe(0);
    expect(autoScrollStep(body, () => range(1000, 10_000), at, up).y).toBe(0);
  });

  it("scrolls a column only while the pointer is within its width, and reads nothing otherwise", () => {
    const unread = () => {
      throw new Error("read the scroll range");
    };
    expect(autoScrollStep(body, unread, { x: 99, y: bottom - 2 }, down)).toEqual({ x: 0, y: 0 });
    expect(autoScrollStep(body, unread, { x: 250, y: 400 }, down)).toEqual({ x: 0, y: 0 });
  });

  it("scrolls a row sideways in its side bands, while the pointer is within its height", () => {
    const row = { left: 0, top: 50, width: 1000, height: 700 };
    const right: ScrollIntent = { ...NO_INTENT, right: true };
    const sideways = (): ScrollRange => ({ left: 100, top: 0, maxLeft: 900, maxTop: 0 });
    expect(autoScrollStep(row, sideways, { x: 1000, y: 300 }, right)).toEqual({ x: AUTO_SCROLL_MAX_STEP_PX, y: 0 });
    expect(autoScrollStep(row, sideways, { x: 1000, y: 20 }, right)).toEqual({ x: 0, y: 0 });
  });

  it("keeps the band to a fifth of a small scroller", () => {
    const small = { left: 0, top: 0, width: 100, height: 100 }; // band 20
    expect(autoScrollStep(small, () => range(10, 500), { x: 50, y: 79 }, down).y).toBe(0);
    expect(autoScrollStep(small, () => range(10, 500), { x: 50, y: 90 }, down).y).toBe(AUTO_SCROLL_MAX_STEP_PX / 2);
  });
});

describe("scroll intent", () => {
  it("gathers the directions the pointer has moved in and keeps them", () => {
    let intent = nextIntent(NO_INTENT, null, { x: 0, y: 0 });
    expect(intent).toBe(NO_INTENT);
    intent = nextIntent(intent, { x: 0, y: 0 }, { x: 0, y: 5 });
    expect(intent).toEqual({ ...NO_INTENT, down: true });
    intent = nextIntent(intent, { x: 0, y: 5 }, { x: -3, y: 5 });
    expect(intent).toEqual({ ...NO_INTENT, down: true, left: true });
    expect(nextIntent(intent, { x: -3, y: 5 }, { x: -3, y: 5 })).toBe(intent);
  });
});
