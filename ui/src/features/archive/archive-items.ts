// The archive's groups as one flat list of lines, a heading per group followed by its rows, so a
// long archive can draw only the lines in and near its visible part.
import type { Issue } from "../../lib/types";
import type { ArchiveGroup } from "./grouping";

export interface HeadingItem {
  kind: "heading";
  key: string;
  group: ArchiveGroup;
  /** The first group of the page has no space above its heading. */
  first: boolean;
}

export interface RowItem {
  kind: "row";
  key: string;
  group: ArchiveGroup;
  issue: Issue;
  /** 1-based place in the group, for screen readers when only part of the group is drawn. */
  position: number;
  first: boolean;
  last: boolean;
}

export type ArchiveItem = HeadingItem | RowItem;

export interface ArchiveItems {
  items: ArchiveItem[];
  /** For each line, the index of its group's heading. */
  headingIndex: number[];
  /** Index of each line by its key. */
  indexByKey: ReadonlyMap<string, number>;
}

/**
 * Every line in page order. A row's key is its issue's id, with the number of earlier rows of the
 * same id when there are any, so a row keeps its key (and its measured height) when rows above it
 * go.
 */
export function archiveItems(groups: readonly ArchiveGroup[]): ArchiveItems {
  const items: ArchiveItem[] = [];
  const headingIndex: number[] = [];
  const indexByKey = new Map<string, number>();
  const seen = new Map<string, number>();
  const add = (item: ArchiveItem, heading: number) => {
    indexByKey.set(item.key, items.length);
    headingIndex.push(heading);
    items.push(item);
  };
  groups.forEach((group, groupIndex) => {
    const heading = items.length;
    add({ kind: "heading", key: `group:${group.key}`, group, first: groupIndex === 0 }, heading);
    group.issues.forEach((issue, index) => {
      const earlier = seen.get(issue.id) ?? 0;
      seen.set(issue.id, earlier + 1);
      const key = earlier === 0 ? `row:${issue.id}` : `row:${issue.id}#${earlier}`;
      add(
        { kind: "row", key, group, issue, position: index + 1, first: index === 0, last: index === group.issues.length - 1 },
        heading,
      );
    });
  });
  return { items, headingIndex, indexByKey };
}

/**
 * The lines to draw: the window the list asks for, plus the line that holds the focus wherever it
 * lies, and the heading of every group with a line drawn, ascending.
 */
export function linesToDraw(window: readonly number[], { headingIndex }: ArchiveItems, focused: number | null): number[] {
  const lines = new Set(window);
  if (focused !== null && focused < headingIndex.length) lines.add(focused);
  for (const line of [...lines]) {
    const heading = headingIndex[line];
    if (heading !== undefined) lines.add(heading);
  }
  return [...lines].sort((a, b) => a - b);
}
