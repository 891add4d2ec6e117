import type { IssueCache } from "../../lib/types";

/** The cached issues whose ids are archived, in cache order. */
export function archivedIssues(cache: IssueCache | undefined) {
  const ids = new Set(cache?.archived_ids);
  return (cache?.issues ?? []).filter((issue) => ids.has(issue.id));
}

/** The archived list without an id: every occurrence goes. */
export function withoutArchived(ids: readonly string[], id: string): string[] {
  return ids.filter((entry) => entry !== id);
}
