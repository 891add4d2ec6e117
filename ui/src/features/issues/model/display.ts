import { boardStatus } from "./issue-fields";
import { toBoardOrder } from "./layout";
import type { BoardIssue, BoardOrder, ColumnKey, DisplayColumns } from "./types";

/** Closing time in ms; a missing or unreadable time sorts as later than every date. */
function closedAtMs(issue: BoardIssue): number {
  if (issue.closed_at === undefined) return Number.POSITIVE_INFINITY;
  const ms = Date.parse(issue.closed_at);
  return Number.isNaN(ms) ? Number.POSITIVE_INFINITY : ms;
}

/**
 * What each column shows for a layout. Only Inbox and Ready cards move into Blocked (Inbox cards
 * first); a blocked card in In Progress or Done stays there. Done shows the newest closed first,
 * cards without a closing time on top, the layout order breaking ties. The filter hides cards
 * without touching the layout.
 */
export function buildDisplayColumns<T extends BoardIssue>(
  layout: BoardOrder,
  byId: ReadonlyMap<string, T>,
  blockedIds: ReadonlySet<string>,
  accept: (issue: T) => boolean = () => true,
): DisplayColumns<T> {
  const columns: DisplayColumns<T> = { inbox: [], blocked: [], ready: [], in_progress: [], done: [] };
  const place = (ids: readonly string[], column: (id: string) => ColumnKey) => {
    for (const id of ids) {
      const issue = byId.get(id);
      if (issue !== undefined && accept(issue)) columns[column(id)].push(issue);
    }
  };
  place(layout.inbox, (id) => (blockedIds.has(id) ? "blocked" : "inbox"));
  place(layout.ready, (id) => (blockedIds.has(id) ? "blocked" : "ready"));
  place(layout.in_progress, () => "in_progress");
  place(layout.done, () => "done");

  const closedAt = new Map(columns.done.map((issue) => [issue, closedAtMs(issue)] as const));
  columns.done.sort((a, b) => {
    const left = closedAt.get(a) ?? Number.POSITIVE_INFINITY;
    const right = closedAt.get(b) ?? Number.POSITIVE_INFINITY;
    return left === right ? 0 : left > right ? -1 : 1;
  });
  return columns;
}

/**
 * The column one issue shows in, without building a board. The stored layout is read as it is,
 * not reconciled, so an open issue it does not list shows in Ready here.
 */
export function displayColumnOfIssue(issue: BoardIssue, stored: unknown, blockedIds: ReadonlySet<string>): ColumnKey {
  const status = boardStatus(issue);
  if (status === "closed") return "done";
  if (status === "in_progress") return "in_progress";
  if (blockedIds.has(issue.id)) return "blocked";
  if (toBoardOrder(stored)?.inbox.includes(issue.id)) return "inbox";
  return "ready";
}
