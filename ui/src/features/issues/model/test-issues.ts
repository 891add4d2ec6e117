import type { BoardIssue, BoardOrder } from "./types";

export interface TestIssue extends BoardIssue {
  title?: string;
}

/** A compact issue builder for tests: `issue("a")`, `issue("b", "closed", { issue_type: "epic" })`. */
export function issue(id: string, status = "open", extra: Partial<TestIssue> = {}): TestIssue {
  return { id, status, ...extra };
}

export function layout(partial: Partial<BoardOrder> = {}): BoardOrder {
  return { inbox: [], ready: [], in_progress: [], done: [], ...partial };
}

export function blocks(...ids: string[]) {
  return ids.map((id) => ({ depends_on_id: id, type: "blocks" }));
}
