import type { BoardOrder, Issue } from "../../lib/types";

/** What the parts of an issue's details need to know of its project. */
export interface IssueContext {
  projectPath: string;
  /** Every cached issue of the project, archived ones included. */
  issues: readonly Issue[];
  layout: BoardOrder | null;
  blockedIds: ReadonlySet<string>;
}
