import { looseIssue, wire } from "../../../lib/wire";
import type { BoardIssue, BoardOrder } from "./types";

export interface TestIssue extends BoardIssue {
  title?: string;
}

/** A compact issue builder for tests: `issue("a")`, `issue("b", "closed", { issue_type: "epic" })`. */
export function issue(id: string, status = "open", extra: Partial<TestIssue> = {}): TestIssue {
  return { id, status, ...extra };
}

/** An issue as the tracker printed it, in the form the interface receives it. */
export function received(printed: { id: string; [key: string]: unknown }): TestIssue {
  const issue = looseIssue(printed);
  if (issue === null) throw new Error("not an issue");
  return issue;
}

/** A printed issue list as the interface receives it, read by the same reader as every answer. */
export function receivedList(printed: unknown[]): TestIssue[] {
  const cache = { fetched_at: "", issues: printed, blocked_ids: [], order: null, archived_ids: [] };
  return wire.issueCache(cache, "the list").issues;
}

export function layout(partial: Partial<BoardOrder> = {}): BoardOrder {
  return { inbox: [], ready: [], in_progress: [], done: [], ...partial };
}

export function blocks(...ids: string[]) {
  return ids.map((id) => ({ depends_on_id: id, type: "blocks" }));
}
