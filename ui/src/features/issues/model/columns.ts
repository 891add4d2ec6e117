import type { ColumnKey, LayoutColumnKey } from "./types";

/** Every column, in display order. */
export const COLUMNS: readonly ColumnKey[] = ["inbox", "blocked", "ready", "in_progress", "done"];

/**
 * The stored columns. This is also the order in which the column holding an id is looked for.
 */
export const LAYOUT_COLUMNS: readonly LayoutColumnKey[] = ["inbox", "ready", "in_progress", "done"];

export const COLUMN_DOT_CLASS: Readonly<Record<ColumnKey, string>> = {
  inbox: "bg-violet-500",
  blocked: "bg-amber-500",
  ready: "bg-emerald-500",
  in_progress: "bg-sky-500",
  done: "bg-muted-foreground/40",
};

/** Message ids of the column labels (English defaults beside them). */
export const COLUMN_LABEL_ID: Readonly<Record<ColumnKey, string>> = {
  inbox: "board.column.inbox",
  blocked: "board.column.blocked",
  ready: "board.column.ready",
  in_progress: "board.column.inProgress",
  done: "board.column.done",
};

export const COLUMN_LABEL_DEFAULT: Readonly<Record<ColumnKey, string>> = {
  inbox: "Inbox",
  blocked: "Blocked",
  ready: "Ready",
  in_progress: "In Progress",
  done: "Done",
};

/** The status a drop into a column sets. Blocked is never a drop target. */
export const COLUMN_STATUS: Readonly<Record<LayoutColumnKey, string>> = {
  inbox: "open",
  ready: "open",
  in_progress: "in_progress",
  done: "closed",
};

export function isLayoutColumn(key: unknown): key is LayoutColumnKey {
  return key === "inbox" || key === "ready" || key === "in_progress" || key === "done";
}

export function isDroppableColumn(key: unknown): key is LayoutColumnKey {
  return isLayoutColumn(key);
}
