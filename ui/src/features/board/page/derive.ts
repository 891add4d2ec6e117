// Values the project page derives from the project's issue cache.
import { parentOf, type BoardOrder } from "../../issues";
import type { Issue, IssueCache } from "../../../lib/types";

function archivedSet(cache: IssueCache | undefined): Set<string> {
  return new Set(cache?.archived_ids);
}

function issuesOf(cache: IssueCache | undefined): Issue[] {
  return cache?.issues ?? [];
}

/** The cached issues that are not archived, in cache order. */
export function unarchivedIssues(cache: IssueCache | undefined): Issue[] {
  const archived = archivedSet(cache);
  return issuesOf(cache).filter((issue) => !archived.has(issue.id));
}

export function archivedCount(cache: IssueCache | undefined): number {
  const archived = archivedSet(cache);
  return issuesOf(cache).filter((issue) => archived.has(issue.id)).length;
}

/** The archived list after archiving more ids: old ids first, each id once. */
export function withArchived(current: readonly string[], added: readonly string[]): string[] {
  return [...new Set([...current, ...added])];
}

/** The ids a Done column's archive button hands over: its layout's Done list, hidden cards included. */
export function doneIdsToArchive(layout: BoardOrder, byId: ReadonlyMap<string, unknown>): string[] {
  return layout.done.filter((id) => byId.has(id));
}

/** Issues without a parent: the main board's cards. */
export function topLevelIssues(issues: readonly Issue[]): Issue[] {
  return issues.filter((issue) => parentOf(issue) === null);
}

/** The number of children per epic id. */
export function childCounts(issues: readonly Issue[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const issue of issues) {
    const parent = parentOf(issue);
    if (parent !== null) counts.set(parent, (counts.get(parent) ?? 0) + 1);
  }
  return counts;
}

export type ListState = "closed" | "blocked" | "ready";

export function listState(issue: Issue, blockedIds: ReadonlySet<string>): ListState {
  if (issue.status === "closed") return "closed";
  return blockedIds.has(issue.id) ? "blocked" : "ready";
}

export const STATE_DOT_CLASS: Readonly<Record<ListState, string>> = {
  ready: "bg-emerald-500",
  blocked: "bg-amber-500",
  closed: "bg-muted-foreground/40",
};
