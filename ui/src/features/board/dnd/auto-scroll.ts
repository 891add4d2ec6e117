// Auto-scrolling while a card is dragged, worked out afresh on every frame from where the pointer
// is and how far each scroller can still go. The toolkit's own auto-scroller scrolls only the
// scrolling ancestors of the target under the pointer, so it stopped for good whenever the pointer
// came to rest in the gap between two cards (the target there is the column, whose own body is not
// its ancestor), and it judges "at the end" only when the pointer moves, while a long column's
// height still grows as its cards are measured. Here a column scrolls while the pointer is in its
// edge band, whatever lies under the pointer, until it really is at its end.
//
// Only a narrow band at the edges of the board row and of a column scrolls, so a drag towards a
// column already in view never slides another column (Done, which asks for a close reason) under
// the pointer.
import type { Box, Point } from "./geometry";

/** The width of the band at each edge, in pixels; never more than a fifth of the scroller. */
export const AUTO_SCROLL_BAND_PX = 40;
const MAX_BAND_SHARE = 0.2;
/** The step per frame with the pointer at the edge itself (about 1,900 px a second). */
export const AUTO_SCROLL_MAX_STEP_PX = 32;

/** The directions the pointer has moved in since the drag started: only those scroll. */
export interface ScrollIntent {
  up: boolean;
  down: boolean;
  left: boolean;
  right: boolean;
}

export const NO_INTENT: ScrollIntent = { up: false, down: false, left: false, right: false };

export function nextIntent(intent: ScrollIntent, previous: Point | null, pointer: Point): ScrollIntent {
  if (previous === null) return intent;
  const next = {
    up: intent.up || pointer.y < previous.y,
    down: intent.down || pointer.y > previous.y,
    left: intent.left || pointer.x < previous.x,
    right: intent.right || pointer.x > previous.x,
  };
  return next.up === intent.up && next.down === intent.down && next.left === intent.left && next.right === intent.right
    ? intent
    : next;
}

/** A scroller's position and how far it can go, on both axes. */
export interface ScrollRange {
  left: number;
  top: number;
  maxLeft: number;
  maxTop: number;
}

export function scrollRangeOf(element: Element): ScrollRange {
  return {
    left: element.scrollLeft,
    top: element.scrollTop,
    maxLeft: element.scrollWidth - element.clientWidth,
    maxTop: element.scrollHeight - element.clientHeight,
  };
}

/**
 * The step along one axis: negative towards the start, positive towards the end, 0 outside the
 * bands. The band reaches one band's width past the edge as well (the pointer may overshoot it);
 * the step grows from nothing at the band's inner side to the full step at the edge, and never
 * goes past either end of the range. `read` gives the position and its maximum, only when needed.
 */
function axisStep(
  at: number,
  start: number,
  size: number,
  read: () => { position: number; max: number },
  back: boolean,
  forward: boolean,
): number {
  const band = Math.min(AUTO_SCROLL_BAND_PX, size * MAX_BAND_SHARE);
  if (!(band > 0)) return 0;
  const end = start + size;
  const speed = (depth: number) => Math.ceil((AUTO_SCROLL_MAX_STEP_PX * Math.min(depth, band)) / band);
  if (back && at >= start - band && at < start + band) {
    const { position } = read();
    return position > 0 ? -Math.min(speed(start + band - at), position) : 0;
  }
  if (forward && at > end - band && at <= end + band) {
    const { position, max } = read();
    return position < max ? Math.min(speed(at - (end - band)), max - position) : 0;
  }
  return 0;
}

/**
 * How far one scroller moves this frame for the pointer. Each axis scrolls only while the pointer
 * lies within the scroller's span on the other axis (a column's bottom band is the column's width,
 * not the whole window's). `range` is read only when the pointer is in a band.
 */
export function autoScrollStep(box: Box, range: () => ScrollRange, pointer: Point, intent: ScrollIntent): Point {
  let current: ScrollRange | null = null;
  const read = () => (current ??= range());
  const withinX = pointer.x >= box.left && pointer.x <= box.left + box.width;
  const withinY = pointer.y >= box.top && pointer.y <= box.top + box.height;
  const x = withinY
    ? axisStep(pointer.x, box.left, box.width, () => ({ position: read().left, max: read().maxLeft }), intent.left, intent.right)
    : 0;
  const y = withinX
    ? axisStep(pointer.y, box.top, box.height, () => ({ position: read().top, max: read().maxTop }), intent.up, intent.down)
    : 0;
  return { x, y };
}
