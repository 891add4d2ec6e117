// Where the drop targets are now, with each scroller's position read once per collision pass.
// The toolkit keeps each target's rectangle as measured and works out its edges, at every read,
// from the scroll positions of all the target's scrolling ancestors since then: on a long column
// that was some 150 scroll-position reads per frame. The board measures its targets itself,
// records those ancestors and their positions beside the rectangle, and shifts the rectangle by
// how far they have scrolled since, reading each of them once per pass.
import { getClientRect, getScrollableAncestors, type ClientRect } from "@dnd-kit/core";
import type { Box, Point } from "./geometry";

interface Measured {
  rect: ClientRect;
  scrollers: Element[];
  /** Each scroller's position when the rectangle was measured. */
  at: Point[];
}

const measured = new WeakMap<Element, Measured>();

/**
 * Finding the scrolling ancestors walks the whole chain of parents with their computed styles;
 * targets are measured again on every redraw of a drag, so an element's list is kept while the
 * element stays inside each of its scrollers.
 */
function scrollersOf(element: HTMLElement): Element[] {
  const known = measured.get(element)?.scrollers;
  if (known !== undefined && known.every((scroller) => scroller.contains(element))) return known;
  return getScrollableAncestors(element);
}

function scrollOffsetOf(element: Element): Point {
  return { x: element.scrollLeft, y: element.scrollTop };
}

/**
 * The board's measure of a drop target (the toolkit's default: the rectangle without the
 * element's own transform), remembering its scrolling ancestors' positions.
 */
export function measureDropTarget(element: HTMLElement): ClientRect {
  const rect = getClientRect(element, { ignoreTransform: true });
  const scrollers = scrollersOf(element);
  measured.set(element, { rect, scrollers, at: scrollers.map(scrollOffsetOf) });
  return rect;
}

/** Reads a scroller's position the first time it is asked for, and remembers it. */
export function scrollOffsetsOnce(read: (element: Element) => Point = scrollOffsetOf): (element: Element) => Point {
  const seen = new Map<Element, Point>();
  return (element) => {
    let offset = seen.get(element);
    if (offset === undefined) {
      offset = read(element);
      seen.set(element, offset);
    }
    return offset;
  };
}

/**
 * The target's rectangle now: its measure moved by how far its scrollers have scrolled since.
 * `fallback` (the toolkit's rectangle) is taken when the element was not measured by
 * `measureDropTarget` or its record belongs to another measure than the toolkit's rectangle.
 */
export function currentTargetBox(element: Element | null | undefined, fallback: Box, offsetOf: (element: Element) => Point): Box {
  const record = element ? measured.get(element) : undefined;
  if (record === undefined || record.rect.width !== fallback.width || record.rect.height !== fallback.height) {
    return { left: fallback.left, top: fallback.top, width: fallback.width, height: fallback.height };
  }
  let left = record.rect.left;
  let top = record.rect.top;
  record.scrollers.forEach((scroller, index) => {
    const now = offsetOf(scroller);
    left += record.at[index]!.x - now.x;
    top += record.at[index]!.y - now.y;
  });
  return { left, top, width: record.rect.width, height: record.rect.height };
}
