import type { BoardIssue } from "./types";

/** The three statuses the board tells apart; every other value counts as open. */
export type BoardStatus = "open" | "in_progress" | "closed";

export function boardStatus(issue: BoardIssue): BoardStatus {
  return issue.status === "closed" || issue.status === "in_progress" ? issue.status : "open";
}

export function isEpic(issue: BoardIssue): boolean {
  return issue.issue_type === "epic";
}

/** The epic an issue belongs to, or null when `parent` is absent or empty. */
export function parentOf(issue: BoardIssue): string | null {
  return issue.parent !== undefined && issue.parent !== "" ? issue.parent : null;
}

/** The issue's type, or null when `issue_type` is absent or empty. */
export function issueTypeOf(issue: BoardIssue): string | null {
  return issue.issue_type !== undefined && issue.issue_type !== "" ? issue.issue_type : null;
}

/** Issues by id; the first issue with a given id wins. */
export function issuesById<T extends BoardIssue>(issues: readonly T[]): Map<string, T> {
  const byId = new Map<string, T>();
  for (const issue of issues) {
    if (!byId.has(issue.id)) byId.set(issue.id, issue);
  }
  return byId;
}
