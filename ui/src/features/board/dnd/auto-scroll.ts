// Auto-scrolling while a card is dragged: only in a narrow band at the edges of the board row and
// of the card's column, so a drag towards a column already in view never slides another column
// (Done, which asks for a close reason) under the pointer. The toolkit scrolls only while there is
// more to show in that direction.

/** The width of the band at each edge, in pixels. */
export const AUTO_SCROLL_BAND_PX = 40;

/**
 * One scroll step per frame instead of the toolkit's one per 5 ms, each step as much longer so the
 * speed stays the same: every step makes the page lay itself out again, three times a frame was
 * most of a drag's cost on a long column.
 */
export const AUTO_SCROLL_INTERVAL_MS = 16;
export const AUTO_SCROLL_ACCELERATION = 32;

/** The toolkit's default band, a fifth of the container; never wider than that. */
const MAX_SHARE = 0.2;

function share(size: number | null | undefined): number {
  if (size === null || size === undefined || !(size > 0)) return MAX_SHARE;
  return Math.min(MAX_SHARE, AUTO_SCROLL_BAND_PX / size);
}

/**
 * The toolkit's thresholds (shares of the scrolling container) that make a band of
 * `AUTO_SCROLL_BAND_PX`: horizontally for the board row, vertically for the card's column.
 */
export function autoScrollThreshold(rowWidth: number | null, columnHeight: number | null): { x: number; y: number } {
  return { x: share(rowWidth), y: share(columnHeight) };
}
