// A long column draws only the cards in and near its visible part, so a board of thousands of
// issues stays quick to draw and to drag over. The dragged card is always drawn (the drag keeps its
// element), and a drop past the drawn cards lands before the first card below them.

/** Columns holding more cards than this draw a window of them; shorter ones draw every card. */
export const WINDOWED_ABOVE = 40;
/** A card's height before it was measured, and the space between cards. */
export const CARD_ESTIMATE_PX = 74;
export const CARD_GAP_PX = 8;
/** Cards drawn beyond each end of the visible part. */
export const CARD_OVERSCAN = 6;

/**
 * The window moves in steps of this many cards: a scroll redraws the cards (and the drag
 * re-measures its targets) once per step, not at every card that comes into view.
 */
export const CARD_CHUNK = 8;

/** The part of the list in view, as the virtualiser gives it. */
export interface VisibleRange {
  startIndex: number;
  endIndex: number;
  overscan: number;
  count: number;
}

/**
 * The indexes to draw: the visible cards and `overscan` more at each end, widened to whole
 * chunks of `CARD_CHUNK` cards, ascending.
 */
export function chunkedWindow({ startIndex, endIndex, overscan, count }: VisibleRange): number[] {
  if (count <= 0) return [];
  const first = Math.floor(Math.max(0, startIndex - overscan) / CARD_CHUNK) * CARD_CHUNK;
  const last = Math.min(count - 1, (Math.floor((endIndex + overscan) / CARD_CHUNK) + 1) * CARD_CHUNK - 1);
  const indexes: number[] = [];
  for (let index = first; index <= last; index++) indexes.push(index);
  return indexes;
}

/** The indexes to draw: the window, plus the dragged card's index wherever it lies, ascending. */
export function withDraggedIndex(window: number[], draggedIndex: number): number[] {
  if (draggedIndex < 0 || window.includes(draggedIndex)) return window;
  return [...window, draggedIndex].sort((a, b) => a - b);
}

/**
 * The index of the first card below the drawn window (skipping the dragged card), or null when the
 * window reaches the end. `window` is the contiguous range the list draws, without the dragged card.
 */
export function firstUndrawnIndex(window: readonly number[], draggedIndex: number, total: number): number | null {
  if (window.length === 0) return null;
  let next = window[window.length - 1]! + 1;
  if (next === draggedIndex) next += 1;
  return next < total ? next : null;
}

/**
 * Where a drop goes when no drawn card lies below the pointer: before the first card that is not
 * drawn, so a card dropped at the bottom of the drawn part lands where the user saw it land.
 */
export function insertionWithHidden(before: string | null, firstHiddenId: string | null): string | null {
  return before ?? firstHiddenId;
}
