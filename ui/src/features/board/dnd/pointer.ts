import { midY, spansX, type Box } from "./geometry";

/** The columns that open under the pointer while a card is dragged. */
export type PointerColumn = "inbox" | "done";

/**
 * The column the pointer's x falls in, looking only at Inbox and then Done (each measured by its
 * collapsed strip, or by its body when expanded).
 */
export function columnAtPointerX(x: number | null, boxes: Partial<Record<PointerColumn, Box | null>>): PointerColumn | null {
  if (x === null) return null;
  for (const column of ["inbox", "done"] as const) {
    const box = boxes[column];
    if (box && spansX(box, x)) return column;
  }
  return null;
}

export interface CardBox {
  id: string;
  rect: Box;
}

/**
 * Where a card dropped at height y goes in a column: before the first other card (in document
 * order, at its place as shown) whose middle lies below y; null for the end of the column.
 */
export function cardBeforeAtY(cards: readonly CardBox[], draggedId: string, y: number | null): string | null {
  if (y === null) return null;
  for (const card of cards) {
    if (card.id === draggedId) continue;
    if (midY(card.rect) > y) return card.id;
  }
  return null;
}
