import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { LAYOUT_COLUMNS } from "./columns";
import { reconcileLayout } from "./layout";
import type { BoardIssue, LayoutColumnKey } from "./types";

// A small id pool makes overlaps between stored ids and issue ids, duplicates and unknown ids common.
const idArb = fc.constantFrom("a", "b", "c", "d", "e", "f", "g", "h");
const statusArb = fc.constantFrom("open", "in_progress", "closed", "blocked", "");
const issueArb = fc.record({
  id: idArb,
  status: statusArb,
  issue_type: fc.constantFrom("task", "epic", undefined),
});
const storedArb = fc.oneof(
  fc.record({
    inbox: fc.array(idArb, { maxLength: 6 }),
    ready: fc.array(idArb, { maxLength: 6 }),
    in_progress: fc.array(idArb, { maxLength: 6 }),
    done: fc.array(idArb, { maxLength: 6 }),
  }),
  fc.constantFrom(null, undefined, "junk", [], { inbox: [] }, { inbox: 1, ready: [], in_progress: [], done: [] }),
);

function allowedColumns(issue: BoardIssue): LayoutColumnKey[] {
  if (issue.status === "closed") return ["done"];
  if (issue.status === "in_progress") return ["in_progress"];
  return ["inbox", "ready"];
}

describe("reconcileLayout properties", () => {
  it("places every issue exactly once, in a column its status allows, and nothing else", () => {
    fc.assert(
      fc.property(fc.array(issueArb, { maxLength: 10 }), storedArb, (issues, stored) => {
        const result = reconcileLayout(issues, stored);
        const first = new Map<string, BoardIssue>();
        for (const i of issues) if (!first.has(i.id)) first.set(i.id, i);

        const placed = LAYOUT_COLUMNS.flatMap((column) => result[column].map((id) => [id, column] as const));
        expect(placed.map(([id]) => id).sort()).toEqual([...first.keys()].sort());
        for (const [id, column] of placed) {
          expect(allowedColumns(first.get(id)!)).toContain(column);
        }
      }),
      { numRuns: 500 },
    );
  });

  it("is a fixed point: reconciling its own result changes nothing", () => {
    fc.assert(
      fc.property(fc.array(issueArb, { maxLength: 10 }), storedArb, (issues, stored) => {
        const once = reconcileLayout(issues, stored);
        expect(reconcileLayout(issues, once)).toEqual(once);
      }),
      { numRuns: 300 },
    );
  });
});
