import { describe, expect, it } from "vitest";
import type { Issue } from "../../lib/types";
import { archiveItems, linesToDraw } from "./archive-items";
import type { ArchiveGroup } from "./grouping";

const issue = (id: string): Issue => ({ id, title: id, status: "closed" });
const group = (key: string, ids: string[]): ArchiveGroup => ({
  granularity: "year",
  key,
  start: new Date(Number(key), 0, 1),
  issues: ids.map(issue),
});

// Two groups; the tracker listed a-2 twice.
const lines = archiveItems([group("2025", ["a-1", "a-2", "a-2"]), group("2024", ["a-3"])]);

describe("archiveItems", () => {
  it("puts each group's heading before its rows, with each row's place in its group", () => {
    expect(
      lines.items.map((item) =>
        item.kind === "heading" ? [item.key, item.first] : [item.key, item.position, item.first, item.last],
      ),
    ).toEqual([
      ["group:2025", true],
      ["row:a-1", 1, true, false],
      ["row:a-2", 2, false, false],
      ["row:a-2#1", 3, false, true],
      ["group:2024", false],
      ["row:a-3", 1, true, true],
    ]);
    expect(lines.headingIndex).toEqual([0, 0, 0, 0, 4, 4]);
    expect(lines.indexByKey.get("row:a-3")).toBe(5);
  });

  it("keeps a row's key when a row above it goes", () => {
    const shorter = archiveItems([group("2025", ["a-2", "a-2"]), group("2024", ["a-3"])]);
    expect(shorter.items.filter((item) => item.kind === "row").map((item) => item.key)).toEqual([
      "row:a-2",
      "row:a-2#1",
      "row:a-3",
    ]);
  });
});

describe("linesToDraw", () => {
  it.each<[string, number[], number | null, number[]]>([
    ["a window inside one group adds that group's heading", [2, 3], null, [0, 2, 3]],
    ["a window across groups has both headings", [3, 4, 5], null, [0, 3, 4, 5]],
    ["the focused row far away stays, with its heading", [1, 2], 5, [0, 1, 2, 4, 5]],
    ["a focused line already drawn adds nothing", [0, 1], 1, [0, 1]],
    ["a focus that no longer names a line is left out", [0, 1], 9, [0, 1]],
  ])("%s", (_what, window, focused, expected) => {
    expect(linesToDraw(window, lines, focused)).toEqual(expected);
  });
});
