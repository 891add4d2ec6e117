import { describe, expect, it } from "vitest";
import { currentTargetBox, measureDropTarget, scrollOffsetsOnce } from "./target-rects";
import type { Point } from "./geometry";

/** An element with a fixed viewport rectangle; scrolling elements get a settable scroll position. */
function element(rect: { left: number; top: number; width: number; height: number }, scrolls = false): HTMLElement {
  const node = document.createElement("div");
  if (scrolls) node.style.overflow = "auto";
  node.getBoundingClientRect = () => DOMRect.fromRect({ x: rect.left, y: rect.top, width: rect.width, height: rect.height });
  return node;
}

function setScroll(node: HTMLElement, left: number, top: number) {
  Object.defineProperty(node, "scrollLeft", { configurable: true, value: left });
  Object.defineProperty(node, "scrollTop", { configurable: true, value: top });
}

describe("drop target rectangles", () => {
  // A sideways scrolling row holding a column body that scrolls down, with two cards in it.
  function board() {
    const row = element({ left: 0, top: 0, width: 1000, height: 800 }, true);
    const body = element({ left: 50, top: 100, width: 300, height: 600 }, true);
    const first = element({ left: 60, top: 110, width: 280, height: 70 });
    const second = element({ left: 60, top: 190, width: 280, height: 70 });
    setScroll(row, 0, 0);
    setScroll(body, 0, 400);
    body.append(first, second);
    row.append(body);
    document.body.append(row);
    return { row, body, first, second };
  }

  it("moves each measured target by how far its scrollers scrolled since, reading each once", () => {
    const { row, body, first, second } = board();
    const firstRect = measureDropTarget(first);
    const secondRect = measureDropTarget(second);
    setScroll(body, 0, 460);
    setScroll(row, 25, 0);

    const reads: Element[] = [];
    const offsetOf = scrollOffsetsOnce((scroller): Point => {
      reads.push(scroller);
      return { x: scroller.scrollLeft, y: scroller.scrollTop };
    });
    expect(currentTargetBox(first, firstRect, offsetOf)).toEqual({ left: 35, top: 50, width: 280, height: 70 });
    expect(currentTargetBox(second, secondRect, offsetOf)).toEqual({ left: 35, top: 130, width: 280, height: 70 });
    expect(reads.filter((read) => read === body)).toHaveLength(1);
    expect(reads.filter((read) => read === row)).toHaveLength(1);
    row.remove();
  });

  it("takes the toolkit's rectangle for a target it did not measure, or measured again since", () => {
    const { row, first, second } = board();
    const given = { left: 1, top: 2, width: 280, height: 70 };
    const offsetOf = scrollOffsetsOnce();
    expect(currentTargetBox(second, given, offsetOf)).toEqual(given);
    expect(currentTargetBox(null, given, offsetOf)).toEqual(given);
    measureDropTarget(first);
    const resized = { left: 1, top: 2, width: 280, height: 90 };
    expect(currentTargetBox(first, resized, offsetOf)).toEqual(resized);
    row.remove();
  });
});
