// The issues an issue page lists besides the issue itself: an epic's children, and the
// dependencies and dependents of the tracker's long form.
import { COLUMNS, displayColumnOfIssue, parentOf, type ColumnKey } from "../issues";
import type { BoardOrder, Issue, IssueCache } from "../../lib/types";

/** An entry of `dependencies` or `dependents` in the long form, or a child issue itself. */
export interface IssueSummary {
  id: string;
  title?: unknown;
  status?: unknown;
  priority?: unknown;
  issue_type?: unknown;
  [key: string]: unknown;
}

/** Every cached issue of the project with a text id, archived ones included. */
export function allIssuesOf(cache: IssueCache | undefined): Issue[] {
  return cache?.issues ?? [];
}

/**
 * The entries of a summary list that carry a text id. The list form's dependency edges have
 * none (they name the other issue in `depends_on_id`), so they are skipped.
 */
export function summariesOf(value: unknown): IssueSummary[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (entry): entry is IssueSummary =>
      typeof entry === "object" && entry !== null && typeof (entry as IssueSummary).id === "string",
  );
}

const COLUMN_RANK = new Map<ColumnKey, number>(COLUMNS.map((column, index) => [column, index]));

/**
 * An epic's children in board order: by display column (Inbox first, Done last), then by
 * priority, otherwise as cached. Not an epic: none.
 */
export function childrenOf(
  issue: Issue,
  issues: readonly Issue[],
  layout: BoardOrder | null,
  blockedIds: ReadonlySet<string>,
): Issue[] {
  if (issue.issue_type !== "epic") return [];
  const children = issues.filter((entry) => parentOf(entry) === issue.id);
  const rank = new Map(
    children.map((child) => [
      child,
      {
        column: COLUMN_RANK.get(displayColumnOfIssue(child, layout, blockedIds)) ?? COLUMNS.length,
        priority: child.priority ?? Number.POSITIVE_INFINITY,
      },
    ]),
  );
  return [...children].sort((a, b) => {
    const left = rank.get(a)!;
    const right = rank.get(b)!;
    if (left.column !== right.column) return left.column - right.column;
    if (left.priority === right.priority) return 0;
    return left.priority < right.priority ? -1 : 1;
  });
}
