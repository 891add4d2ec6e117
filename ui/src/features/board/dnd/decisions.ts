// What a drag does to the board's layout while it moves and when it is released. Pure: the board
// controller measures the page and passes the results in.
import {
  COLUMN_STATUS,
  dropTargetColumn,
  isLayoutColumn,
  layoutColumnOf,
  moveCard,
  type BoardOrder,
  type LayoutColumnKey,
} from "../../issues";
import { midY, type Box } from "./geometry";
import type { PointerColumn } from "./pointer";

export interface OverTarget {
  id: string;
  /** The target's rectangle as shown; only needed for a card. */
  rect: Box | null;
}

export interface DragMoveInput {
  layout: BoardOrder;
  snapshot: BoardOrder | null;
  draggedId: string;
  pointerColumn: PointerColumn | null;
  over: OverTarget | null;
  /** The vertical centre of the dragged card as it is shown now. */
  centerY: number | null;
  /** Where the card would go in Inbox at its centre's height (null: the end). */
  inboxInsertBefore: string | null;
}

/**
 * The layout to show while a card is dragged. Over Done the card shows where it started (Done
 * sorts by closing time, so a place in it would mean nothing); over Inbox it joins Inbox at its
 * height; over another column or card it joins that column beside the card under it. Moves within
 * one column are left to the sortable list until the drop. Returns `layout` itself when nothing
 * changes.
 */
export function layoutDuringDrag(input: DragMoveInput): BoardOrder {
  const { layout, snapshot, draggedId, pointerColumn, over, centerY } = input;
  const current = layoutColumnOf(layout, draggedId);
  if (pointerColumn === "done") return snapshot ?? layout;
  if (pointerColumn === "inbox") {
    return current === "inbox" ? layout : moveCard(layout, draggedId, "inbox", input.inboxInsertBefore);
  }
  if (over === null) return layout;
  const column = isLayoutColumn(over.id) ? over.id : over.id === "blocked" ? null : layoutColumnOf(layout, over.id);
  if (column === null || column === current) return layout;
  if (isLayoutColumn(over.id)) return moveCard(layout, draggedId, column, null);
  let before: string | null = over.id;
  if (centerY !== null && over.rect !== null && centerY > midY(over.rect)) {
    const list = layout[column];
    before = list[list.indexOf(over.id) + 1] ?? null;
  }
  return moveCard(layout, draggedId, column, before);
}

export interface DropInput {
  layout: BoardOrder;
  draggedId: string;
  overId: string | null;
  pointerColumn: PointerColumn | null;
  /** The insertion point in a column at the dragged card's centre (null: the end). */
  insertBeforeIn: (column: LayoutColumnKey) => string | null;
  /** The dragged issue's current status, or undefined when the board does not know the issue. */
  status: unknown;
  collapsed: Readonly<Record<string, boolean>>;
  canConfirmClose: boolean;
}

export type DropPlan =
  | { kind: "none" }
  | {
      kind: "drop";
      target: LayoutColumnKey;
      layout: BoardOrder;
      /** The status to write, or null when the drop changes no status. */
      status: string | null;
      /** Closing through a drop on Done asks for a reason before anything is written. */
      askReason: boolean;
      /** A collapsed column that stays open while the card is pending. */
      holdColumn: LayoutColumnKey | null;
    };

const COLLAPSIBLE_TARGETS: ReadonlySet<LayoutColumnKey> = new Set(["inbox", "done"]);

/** What a release does: where the card lands, what is written, and whether a column stays open. */
export function planDrop(input: DropInput): DropPlan {
  const target = dropTargetColumn(input.layout, input.draggedId, input.pointerColumn, input.overId);
  if (target === null) return { kind: "none" };
  const before = target === "done" ? null : input.insertBeforeIn(target);
  const layout = moveCard(input.layout, input.draggedId, target, before);
  const wanted = COLUMN_STATUS[target];
  const status = input.status !== undefined && input.status !== wanted ? wanted : null;
  return {
    kind: "drop",
    target,
    layout,
    status,
    askReason: target === "done" && status !== null && input.canConfirmClose,
    holdColumn: COLLAPSIBLE_TARGETS.has(target) && input.collapsed[target] === true ? target : null,
  };
}
