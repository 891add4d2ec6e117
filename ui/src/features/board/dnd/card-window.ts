// A long column draws its cards in a growing window from the top, so a board of thousands of
// issues stays quick to draw and to drag over; scrolling near the end draws more.

export const CARD_WINDOW_START = 60;
export const CARD_WINDOW_STEP = 100;
/** Draw more once the end of the drawn cards is this close below the visible part. */
export const CARD_WINDOW_MARGIN_PX = 600;

export function grownCardLimit(
  limit: number,
  total: number,
  scroll: { top: number; height: number; content: number },
): number {
  if (limit >= total) return limit;
  return scroll.top + scroll.height + CARD_WINDOW_MARGIN_PX >= scroll.content ? limit + CARD_WINDOW_STEP : limit;
}

/**
 * Where a drop goes when no drawn card lies below the pointer: before the first card that is not
 * drawn yet, so a card dropped at the bottom of a long column lands where the user saw it land.
 */
export function insertionWithHidden(before: string | null, firstHiddenId: string | null): string | null {
  return before ?? firstHiddenId;
}
