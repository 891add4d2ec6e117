// Archived issues grouped by how long ago they were finished, in local time: this month by week,
// the rest of this quarter by month, the rest of this year by quarter, earlier years by year.
import type { Issue } from "../../lib/types";

export type Granularity = "week" | "month" | "quarter" | "year";

export interface DatedGroup {
  granularity: Granularity;
  key: string;
  start: Date;
  issues: Issue[];
}

/** Issues with no readable date; they still need a place from which they can be restored. */
export interface UndatedGroup {
  granularity: "undated";
  key: "undated";
  start: null;
  issues: Issue[];
}

export type ArchiveGroup = DatedGroup | UndatedGroup;

const DAY_MS = 24 * 60 * 60 * 1000;

/** The first of closing, update and creation time that is text and reads as a valid date. */
export function archiveDateOf(issue: Issue): Date | null {
  for (const value of [issue.closed_at, issue.updated_at, issue.created_at]) {
    if (value === undefined) continue;
    const date = new Date(value);
    if (!Number.isNaN(date.getTime())) return date;
  }
  return null;
}

const quarterOf = (date: Date) => Math.floor(date.getMonth() / 3) + 1;

export function granularityOf(date: Date, now: Date): Granularity {
  if (date.getFullYear() !== now.getFullYear()) return "year";
  if (date.getMonth() === now.getMonth()) return "week";
  if (quarterOf(date) === quarterOf(now)) return "month";
  return "quarter";
}

/** Days since the Monday of the date's Monday-to-Sunday week. */
const daysSinceMonday = (date: Date) => (date.getDay() + 6) % 7;

function thursdayOfWeek(year: number, month: number, day: number): Date {
  const date = new Date(year, month, day);
  return new Date(year, month, day - daysSinceMonday(date) + 3);
}

/** The ISO 8601 week number of the date's calendar day. */
export function isoWeek(date: Date): number {
  const thursday = thursdayOfWeek(date.getFullYear(), date.getMonth(), date.getDate());
  const firstThursday = thursdayOfWeek(thursday.getFullYear(), 0, 4);
  // Rounded, because a day across a clock change is not 24 hours long.
  return 1 + Math.round((thursday.getTime() - firstThursday.getTime()) / (7 * DAY_MS));
}

function groupPlace(date: Date, now: Date): { granularity: Granularity; key: string; start: Date } {
  const granularity = granularityOf(date, now);
  const year = date.getFullYear();
  switch (granularity) {
    case "week": {
      const start = new Date(year, date.getMonth(), date.getDate() - daysSinceMonday(date));
      return { granularity, key: `${start.getFullYear()}-W${isoWeek(date)}`, start };
    }
    case "month":
      return { granularity, key: `${year}-${date.getMonth() + 1}`, start: new Date(year, date.getMonth(), 1) };
    case "quarter": {
      const quarter = quarterOf(date);
      return { granularity, key: `${year}-Q${quarter}`, start: new Date(year, (quarter - 1) * 3, 1) };
    }
    case "year":
      return { granularity, key: String(year), start: new Date(year, 0, 1) };
  }
}

/**
 * The archived issues in groups, newest group first, each group's issues newest first (equal
 * dates in the given order). Issues without a readable date come last, in a group of their own.
 */
export function groupArchived(issues: readonly Issue[], now: Date): ArchiveGroup[] {
  const dated = new Map<string, { group: DatedGroup; times: Map<Issue, number> }>();
  const undated: Issue[] = [];
  for (const issue of issues) {
    const date = archiveDateOf(issue);
    if (date === null) {
      undated.push(issue);
      continue;
    }
    const place = groupPlace(date, now);
    let entry = dated.get(place.key);
    if (entry === undefined) {
      entry = { group: { ...place, issues: [] }, times: new Map() };
      dated.set(place.key, entry);
    }
    entry.group.issues.push(issue);
    entry.times.set(issue, date.getTime());
  }

  const groups: DatedGroup[] = [...dated.values()].map(({ group, times }) => ({
    ...group,
    issues: [...group.issues].sort((a, b) => times.get(b)! - times.get(a)!),
  }));
  groups.sort((a, b) => b.start.getTime() - a.start.getTime());
  if (undated.length === 0) return groups;
  return [...groups, { granularity: "undated", key: "undated", start: null, issues: undated }];
}
