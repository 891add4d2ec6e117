// The epic area's rules: which epics show as strips, which board is expanded, what a status change
// of an epic sets off, and "Stop working". Pure, apart from the writers `stopWork` is given.
import { emptyLayout, isEpic, LAYOUT_COLUMNS, parentOf, reconcileLayout, toBoardOrder, type BoardOrder } from "../../issues";
import type { Issue } from "../../../lib/types";

/** The expanded value that names the main board. */
export const MAIN_BOARD = "__main__";

export function expandedEpicKey(projectPath: string): string {
  return `quarn.board.expanded::${projectPath}`;
}

/** The children of every epic, by epic id, in issue order. */
export function childrenByEpic(issues: readonly Issue[]): Map<string, Issue[]> {
  const groups = new Map<string, Issue[]>();
  for (const issue of issues) {
    const parent = parentOf(issue);
    if (parent === null) continue;
    const group = groups.get(parent);
    if (group) group.push(issue);
    else groups.set(parent, [issue]);
  }
  return groups;
}

/** The strips above the main board: the epics in progress, then those still animating out. */
export function stripEpics<T extends { id: string }>(inProgress: readonly T[], leaving: ReadonlyMap<string, T>): T[] {
  const shown = new Set(inProgress.map((epic) => epic.id));
  return [...inProgress, ...[...leaving.values()].filter((epic) => !shown.has(epic.id))];
}

/** The main board is expanded unless the expanded value names one of the strips' epics. */
export function isMainExpanded(expanded: string, strips: readonly { id: string }[]): boolean {
  return expanded === MAIN_BOARD || !strips.some((epic) => epic.id === expanded);
}

/** An expanded epic that is neither in progress nor leaving any more: the value goes back to the main board. */
export function isStaleExpanded(expanded: string, strips: readonly { id: string }[]): boolean {
  return expanded !== MAIN_BOARD && !strips.some((epic) => epic.id === expanded);
}

export type EpicStatusEffect = "arrive" | "leave" | null;

/**
 * What a status change sets off on the epic area. Only top-level epics have strips: an epic that
 * starts work arrives as a strip, one that stops leaves. A child epic moved inside a sub-board has
 * no strip to arrive in, so nothing happens for it.
 */
export function epicStatusEffect(
  id: string,
  status: string,
  topLevelEpicIds: ReadonlySet<string>,
  inProgressIds: ReadonlySet<string>,
): EpicStatusEffect {
  if (!topLevelEpicIds.has(id)) return null;
  const working = inProgressIds.has(id);
  if (status === "in_progress") return working ? null : "arrive";
  return working ? "leave" : null;
}

/** The ids of the top-level issues that are epics. */
export function topLevelEpicIds(topLevel: readonly Issue[]): Set<string> {
  return new Set(topLevel.filter(isEpic).map((issue) => issue.id));
}

/**
 * The main layout after stopping work on an epic: the epic at the top of Ready, every other card
 * where it was. With no stored layout the start is the layout the board shows (the reconciled
 * layout of the top-level issues), so the other cards stay where the user saw them.
 */
export function stopWorkLayout(stored: unknown, topLevel: readonly Issue[], epicId: string): BoardOrder {
  const base = toBoardOrder(stored) ?? reconcileLayout(topLevel, emptyLayout());
  const next = emptyLayout();
  for (const column of LAYOUT_COLUMNS) next[column] = base[column].filter((id) => id !== epicId);
  next.ready.unshift(epicId);
  return next;
}

export interface StopWork {
  /** The stored main layout before the stop (null when none was stored). */
  stored: BoardOrder | null;
  topLevel: readonly Issue[];
  epicId: string;
  writeLayout: (layout: BoardOrder | null) => Promise<unknown>;
  writeStatus: (id: string, status: string) => Promise<unknown>;
}

/**
 * Writes the new main layout and the status "open" together. On a failure of either the previous
 * stored value is written back (its own failure ignored). Resolves whether both writes succeeded.
 */
export async function stopWork(input: StopWork): Promise<boolean> {
  const layout = stopWorkLayout(input.stored, input.topLevel, input.epicId);
  try {
    await Promise.all([input.writeLayout(layout), input.writeStatus(input.epicId, "open")]);
    return true;
  } catch {
    await input.writeLayout(input.stored).catch(() => {});
    return false;
  }
}
