// @vitest-environment node
// Runs in the process's own time zone; grouping.zones.test.ts runs this file again under several.
import { describe, expect, it } from "vitest";
import type { Issue } from "../../lib/types";
import { looseIssue } from "../../lib/wire";
import { archiveDateOf, groupArchived, isoWeek, type ArchiveGroup } from "./grouping";

const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;

/** A closed issue whose closing time is the given local time. */
function closedAt(id: string, year: number, month: number, day: number, hour = 12): Issue {
  return { id, status: "closed", closed_at: new Date(year, month - 1, day, hour).toISOString() };
}

const pad = (n: number) => String(n).padStart(2, "0");
const localText = (date: Date | null) =>
  date === null
    ? null
    : `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}`;

/** Groups as plain rows: granularity, key, local start, ids in order. */
const rows = (groups: ArchiveGroup[]) =>
  groups.map((group) => [group.granularity, group.key, localText(group.start), group.issues.map((issue) => issue.id)]);

it("runs in the time zone it was started in", () => {
  if (process.env.TZ) expect(zone).toBe(process.env.TZ);
});

describe("groupArchived", () => {
  it.each([
    {
      name: "in March: this month by week, January and February by month, earlier years by year, no quarter",
      now: new Date(2025, 2, 15, 12),
      issues: [
        closedAt("mon", 2025, 3, 10, 9),
        closedAt("jan", 2025, 1, 5),
        closedAt("sun", 2025, 3, 16, 20), // after now: the same rules
        closedAt("feb-end", 2025, 2, 28), // its week reaches into March: still February's
        closedAt("mar-2", 2025, 3, 2), // a Sunday of March whose Monday is in February
        closedAt("old", 2024, 12, 31, 23),
        closedAt("older", 2022, 6, 1),
      ],
      groups: [
        ["week", "2025-W11", "2025-03-10 00:00", ["sun", "mon"]],
        ["week", "2025-W9", "2025-02-24 00:00", ["mar-2"]],
        ["month", "2025-2", "2025-02-01 00:00", ["feb-end"]],
        ["month", "2025-1", "2025-01-01 00:00", ["jan"]],
        ["year", "2024", "2024-01-01 00:00", ["old"]],
        ["year", "2022", "2022-01-01 00:00", ["older"]],
      ],
    },
    {
      name: "in November: earlier quarters of the year by quarter",
      now: new Date(2025, 10, 20, 8),
      issues: [
        closedAt("aug", 2025, 8, 1),
        closedAt("nov", 2025, 11, 3),
        closedAt("feb", 2025, 2, 10),
        closedAt("oct", 2025, 10, 15),
        closedAt("jul", 2025, 7, 30),
        closedAt("2023", 2023, 6, 1),
      ],
      groups: [
        ["week", "2025-W45", "2025-11-03 00:00", ["nov"]],
        ["month", "2025-10", "2025-10-01 00:00", ["oct"]],
        ["quarter", "2025-Q3", "2025-07-01 00:00", ["aug", "jul"]],
        ["quarter", "2025-Q1", "2025-01-01 00:00", ["feb"]],
        ["year", "2023", "2023-01-01 00:00", ["2023"]],
      ],
    },
    {
      name: "at the end of a year: the last Monday of December starts ISO week 1",
      now: new Date(2024, 11, 31, 18),
      issues: [closedAt("dec-29", 2024, 12, 29), closedAt("dec-30", 2024, 12, 30), closedAt("jan-1", 2025, 1, 1)],
      groups: [
        ["year", "2025", "2025-01-01 00:00", ["jan-1"]],
        ["week", "2024-W1", "2024-12-30 00:00", ["dec-30"]],
        ["week", "2024-W52", "2024-12-23 00:00", ["dec-29"]],
      ],
    },
    {
      name: "early in a year: a week that began in the old year keeps its start's year and ISO week",
      now: new Date(2027, 0, 2, 10),
      issues: [closedAt("jan-1", 2027, 1, 1), closedAt("dec-31", 2026, 12, 31)],
      groups: [
        ["week", "2026-W53", "2026-12-28 00:00", ["jan-1"]],
        ["year", "2026", "2026-01-01 00:00", ["dec-31"]],
      ],
    },
    {
      name: "the first days of January before and after the first ISO Monday",
      now: new Date(2021, 0, 10),
      issues: [closedAt("jan-3", 2021, 1, 3), closedAt("jan-4", 2021, 1, 4)],
      groups: [
        ["week", "2021-W1", "2021-01-04 00:00", ["jan-4"]],
        ["week", "2020-W53", "2020-12-28 00:00", ["jan-3"]],
      ],
    },
    {
      name: "equal dates keep the given order, newest first otherwise; undated issues last, in their own group",
      now: new Date(2025, 2, 15, 12),
      issues: [
        closedAt("b", 2025, 3, 12),
        { id: "undated-1", status: "closed", closed_at: "last Tuesday" },
        closedAt("a", 2025, 3, 12),
        { id: "by-update", status: "closed", closed_at: "soon", updated_at: new Date(2025, 2, 13).toISOString() },
        { id: "by-creation", status: "closed", created_at: new Date(2025, 2, 11).toISOString() },
        looseIssue({ id: "undated-2", status: "closed", closed_at: 1741600000, updated_at: null }) as Issue,
      ],
      groups: [
        ["week", "2025-W11", "2025-03-10 00:00", ["by-update", "b", "a", "by-creation"]],
        ["undated", "undated", null, ["undated-1", "undated-2"]],
      ],
    },
  ])("$name", ({ now, issues, groups }) => {
    expect(rows(groupArchived(issues, now))).toEqual(groups);
  });

  it("gives no groups for no issues", () => {
    expect(groupArchived([], new Date())).toEqual([]);
  });
});

describe("grouping follows the local calendar", () => {
  // One instant, grouped by the calendar day it falls on in each zone.
  const now = new Date("2025-03-15T12:00:00Z");
  const byZone: Record<string, { newYear: string; sundayNight: string }> = {
    UTC: { newYear: "2024", sundayNight: "2025-W10" },
    "America/New_York": { newYear: "2024", sundayNight: "2025-W10" },
    "Pacific/Pago_Pago": { newYear: "2024", sundayNight: "2025-W10" },
    "Europe/Berlin": { newYear: "2025-1", sundayNight: "2025-W11" },
    "Asia/Tokyo": { newYear: "2025-1", sundayNight: "2025-W11" },
    "Pacific/Kiritimati": { newYear: "2025-1", sundayNight: "2025-W11" },
  };
  const expected = byZone[zone === "Etc/UTC" ? "UTC" : zone];

  it.skipIf(expected === undefined)(`in ${zone}`, () => {
    const keys = groupArchived(
      [
        { id: "new-year", closed_at: "2024-12-31T23:30:00Z" },
        { id: "sunday-night", closed_at: "2025-03-09T23:30:00Z" },
      ],
      now,
    ).map((group) => [group.key, group.issues[0]!.id]);
    expect(Object.fromEntries(keys.map(([key, id]) => [id, key]))).toEqual({
      "new-year": expected!.newYear,
      "sunday-night": expected!.sundayNight,
    });
  });
});

describe("isoWeek", () => {
  it.each([
    [2015, 12, 31, 53],
    [2016, 1, 3, 53],
    [2016, 1, 4, 1],
    [2018, 12, 31, 1],
    [2020, 12, 31, 53],
    [2025, 3, 30, 13], // the Sunday the clocks go forward in Europe
    [2025, 10, 26, 43], // and back
  ])("%i-%i-%i is in week %i", (year, month, day, week) => {
    expect(isoWeek(new Date(year, month - 1, day, 12))).toBe(week);
    expect(isoWeek(new Date(year, month - 1, day, 0))).toBe(week);
    expect(isoWeek(new Date(year, month - 1, day, 23, 59))).toBe(week);
  });
});

describe("archiveDateOf", () => {
  it.each([
    [
      "the closing time first",
      { closed_at: "2025-01-02T00:00:00Z", updated_at: "2025-01-03T00:00:00Z" },
      "2025-01-02T00:00:00.000Z",
    ],
    [
      "the update time when the closing time does not parse",
      { closed_at: "", updated_at: "2025-01-03T00:00:00Z" },
      "2025-01-03T00:00:00.000Z",
    ],
    [
      "the creation time when the others are no text",
      { closed_at: 5, updated_at: null, created_at: "2025-01-04T00:00:00Z" },
      "2025-01-04T00:00:00.000Z",
    ],
    ["nothing when no date reads", { closed_at: "never", created_at: {} }, null],
  ])("takes %s", (_name, fields, expected) => {
    // As the issue arrives: a date field that is no text counts as absent.
    const date = archiveDateOf(looseIssue({ id: "x", ...fields }) as Issue);
    expect(date === null ? null : date.toISOString()).toBe(expected);
  });
});
