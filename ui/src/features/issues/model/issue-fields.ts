import type { BoardIssue } from "./types";

/** The three statuses the board tells apart; every other value counts as open. */
export type BoardStatus = "open" | "in_progress" | "closed";

export function boardStatus(issue: BoardIssue): BoardStatus {
  return issue.status === "closed" || issue.status === "in_progress" ? issue.status : "open";
}

export function isEpic(issue: BoardIssue): boolean {
  return issue.issue_type === "epic";
}

/** The epic an issue belongs to, or null when `parent` is absent, empty or not text. */
export function parentOf(issue: BoardIssue): string | null {
  return typeof issue.parent === "string" && issue.parent !== "" ? issue.parent : null;
}

/**
 * The tracker prints issues as untyped JSON: an element that is not an object or has no text id
 * can never be placed on a board, so the model skips it wherever it walks an issue list.
 */
export function hasBoardId<T extends BoardIssue>(issue: T | null | undefined): issue is T {
  return typeof issue === "object" && issue !== null && typeof issue.id === "string";
}

/** Issues by id; the first issue with a given id wins. */
export function issuesById<T extends BoardIssue>(issues: readonly T[]): Map<string, T> {
  const byId = new Map<string, T>();
  for (const issue of issues) {
    if (hasBoardId(issue) && !byId.has(issue.id)) byId.set(issue.id, issue);
  }
  return byId;
}
