// The project page's filter by priority and type. Values within one group are alternatives; both
// groups must pass. Filtering never touches a layout.
import type { Issue } from "../../../lib/types";
import { issueTypeOf } from "../../issues";

export interface IssueFilter {
  priorities: ReadonlySet<number>;
  types: ReadonlySet<string>;
}

export const NO_FILTER: IssueFilter = { priorities: new Set(), types: new Set() };

export function isFilterActive(filter: IssueFilter): boolean {
  return filter.priorities.size > 0 || filter.types.size > 0;
}

export function filterCount(filter: IssueFilter): number {
  return filter.priorities.size + filter.types.size;
}

export function acceptIssue(filter: IssueFilter): (issue: Issue) => boolean {
  return (issue) => {
    if (filter.priorities.size > 0 && !(issue.priority !== undefined && filter.priorities.has(issue.priority))) return false;
    if (filter.types.size > 0) {
      const type = issueTypeOf(issue);
      if (type === null || !filter.types.has(type)) return false;
    }
    return true;
  };
}

/** The distinct numeric priorities, ascending. */
export function availablePriorities(issues: readonly Issue[]): number[] {
  const values = new Set<number>();
  for (const issue of issues) if (issue.priority !== undefined) values.add(issue.priority);
  return [...values].sort((a, b) => a - b);
}

/** The distinct non-empty types, in text order. */
export function availableTypes(issues: readonly Issue[]): string[] {
  const values = new Set<string>();
  for (const issue of issues) {
    const type = issueTypeOf(issue);
    if (type !== null) values.add(type);
  }
  return [...values].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export function toggled<T>(set: ReadonlySet<T>, value: T): Set<T> {
  const next = new Set(set);
  if (next.has(value)) next.delete(value);
  else next.add(value);
  return next;
}

/** A type as a label: its first character in upper case. */
export function typeLabel(type: string): string {
  return type.charAt(0).toUpperCase() + type.slice(1);
}
