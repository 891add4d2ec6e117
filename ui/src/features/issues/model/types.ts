import type { BoardOrder } from "../../../lib/types";

/** The five board columns, in display order. */
export type ColumnKey = "inbox" | "blocked" | "ready" | "in_progress" | "done";

/** The four columns a layout stores; `blocked` is derived when the board is drawn. */
export type LayoutColumnKey = Exclude<ColumnKey, "blocked">;

/**
 * A board layout: issue ids per stored column, top to bottom. The main board keeps it in the
 * project's issue cache (`order`), each epic sub-board in local storage.
 */
export type { BoardOrder };

/** A reorder patch: any of the stored columns, each a full list of ids. */
export type BoardOrderPatch = Partial<BoardOrder>;

/** One dependency edge of an issue as the tracker prints it. */
export interface DependencyEdge {
  depends_on_id?: unknown;
  type?: unknown;
  dependency_type?: unknown;
  [key: string]: unknown;
}

/**
 * The fields of a tracker issue that the board reads, as the interface receives them (a field of
 * another type arrives as absent). Issues are otherwise opaque: the tracker may print any further
 * keys, and the model passes the caller's own issue objects through unchanged.
 */
export interface BoardIssue {
  id: string;
  status?: string;
  issue_type?: string;
  parent?: string;
  closed_at?: string;
  dependencies?: unknown[];
}

/** What each column shows, top to bottom; computed afresh for every draw. */
export type DisplayColumns<T> = Record<ColumnKey, T[]>;

/** One blocked child of an epic and the issue outside the epic that blocks it. */
export interface EpicBlockerPair<T> {
  child: T;
  blocker: T;
}
