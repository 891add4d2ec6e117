import { isDroppableColumn, isLayoutColumn, LAYOUT_COLUMNS } from "./columns";
import { boardStatus, isEpic, issuesById } from "./issue-fields";
import type { BoardIssue, BoardOrder, BoardOrderPatch, LayoutColumnKey } from "./types";

// Every operation here returns a new layout; no argument is ever changed in place.

export function emptyLayout(): BoardOrder {
  return { inbox: [], ready: [], in_progress: [], done: [] };
}

function copyLayout(layout: BoardOrder): BoardOrder {
  return {
    inbox: [...layout.inbox],
    ready: [...layout.ready],
    in_progress: [...layout.in_progress],
    done: [...layout.done],
  };
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function stringsOf(list: readonly unknown[]): string[] {
  return list.filter((id): id is string => typeof id === "string");
}

/**
 * Reads a stored layout value. The back end and local storage hold it as opaque JSON, so anything
 * that is not an object with the four column lists gives null; non-text entries in a list are
 * dropped (they could never name an issue).
 */
export function toBoardOrder(value: unknown): BoardOrder | null {
  if (!isPlainObject(value)) return null;
  const layout = emptyLayout();
  for (const column of LAYOUT_COLUMNS) {
    const list = value[column];
    if (!Array.isArray(list)) return null;
    layout[column] = stringsOf(list);
  }
  return layout;
}

/** A stored layout value as a layout; none or a malformed value counts as the empty layout. */
function storedOrEmpty(stored: unknown): BoardOrder {
  return toBoardOrder(stored) ?? emptyLayout();
}

function isEmptyLayout(layout: BoardOrder): boolean {
  return LAYOUT_COLUMNS.every((column) => layout[column].length === 0);
}

function initialColumn(issue: BoardIssue, openColumn: "inbox" | "ready"): LayoutColumnKey {
  const status = boardStatus(issue);
  return status === "closed" ? "done" : status === "in_progress" ? "in_progress" : openColumn;
}

/** A layout from statuses alone: closed to Done, in progress to In Progress, the rest to Ready. */
export function defaultLayout(issues: readonly BoardIssue[]): BoardOrder {
  const layout = emptyLayout();
  const placed = new Set<string>();
  for (const issue of issues) {
    if (placed.has(issue.id)) continue;
    placed.add(issue.id);
    layout[initialColumn(issue, "ready")].push(issue.id);
  }
  return layout;
}

export function layoutsEqual(a: BoardOrder, b: BoardOrder): boolean {
  return LAYOUT_COLUMNS.every((column) => {
    const left = a[column];
    const right = b[column];
    return left.length === right.length && left.every((id, index) => id === right[index]);
  });
}

/** A stored column key unchanged; otherwise the first stored column whose list holds the id. */
export function layoutColumnOf(layout: BoardOrder, idOrColumn: string): LayoutColumnKey | null {
  if (isLayoutColumn(idOrColumn)) return idOrColumn;
  return LAYOUT_COLUMNS.find((column) => layout[column].includes(idOrColumn)) ?? null;
}

function removeId(list: string[], id: string): void {
  const index = list.indexOf(id);
  if (index >= 0) list.splice(index, 1);
}

/** Right-most first: of an id stored in two columns, the one further right on the board wins. */
const DEDUP_ORDER: readonly LayoutColumnKey[] = ["done", "in_progress", "ready", "inbox"];

/**
 * Brings a stored layout into line with the issues: unknown ids go, each id is kept once, every
 * issue sits in a column its status allows, and issues the layout lacks are added. With no stored
 * layout (none, malformed, or four empty lists) the result is the default layout.
 */
export function reconcileLayout(issues: readonly BoardIssue[], stored: unknown): BoardOrder {
  const byId = issuesById(issues);
  const source = storedOrEmpty(stored);
  if (isEmptyLayout(source) && byId.size > 0) return defaultLayout(issues);

  // Unknown ids and duplicates.
  const layout = emptyLayout();
  const kept = new Set<string>();
  for (const column of DEDUP_ORDER) {
    for (const id of source[column]) {
      if (!byId.has(id) || kept.has(id)) continue;
      kept.add(id);
      layout[column].push(id);
    }
  }

  // Status repair over the ids as they stand now, left column first.
  const where = new Map<string, LayoutColumnKey>();
  const sequence: string[] = [];
  for (const column of LAYOUT_COLUMNS) {
    for (const id of layout[column]) {
      where.set(id, column);
      sequence.push(id);
    }
  }
  const moveTo = (id: string, from: LayoutColumnKey, to: LayoutColumnKey, atTop: boolean) => {
    removeId(layout[from], id);
    if (atTop) layout[to].unshift(id);
    else layout[to].push(id);
    where.set(id, to);
  };
  for (const id of sequence) {
    const issue = byId.get(id);
    const column = where.get(id);
    if (issue === undefined || column === undefined) continue;
    const status = boardStatus(issue);
    if (status === "closed") {
      if (column !== "done") moveTo(id, column, "done", false);
    } else if (status === "in_progress") {
      if (column !== "in_progress") moveTo(id, column, "in_progress", false);
    } else if (column === "done" || column === "in_progress") {
      const epicLeavingWork = isEpic(issue) && column === "in_progress";
      moveTo(id, column, epicLeavingWork ? "ready" : "inbox", epicLeavingWork);
    }
  }

  // Issues the layout does not hold yet.
  for (const [id, issue] of byId) {
    if (where.has(id)) continue;
    const column = initialColumn(issue, "inbox");
    where.set(id, column);
    layout[column].push(id);
  }
  return layout;
}

/**
 * The epics in progress, in the order of the stored In Progress list; epics the list does not hold
 * follow in issue order.
 */
export function inProgressEpics<T extends BoardIssue>(issues: readonly T[], stored: unknown): T[] {
  const inProgress = toBoardOrder(stored)?.in_progress ?? [];
  const position = new Map<string, number>();
  inProgress.forEach((id, index) => {
    if (!position.has(id)) position.set(id, index);
  });
  const epics = issues.filter((issue) => isEpic(issue) && boardStatus(issue) === "in_progress");
  const rank = (issue: T) => position.get(issue.id) ?? Number.POSITIVE_INFINITY;
  // Array sort is stable, so unlisted epics keep their issue order.
  return epics.sort((a, b) => {
    const left = rank(a);
    const right = rank(b);
    return left === right ? 0 : left < right ? -1 : 1;
  });
}

/** The layout with the card moved into a column, before `beforeId` when that column holds it. */
export function moveCard(layout: BoardOrder, id: string, column: LayoutColumnKey, beforeId?: string | null): BoardOrder {
  const next = copyLayout(layout);
  for (const key of LAYOUT_COLUMNS) next[key] = next[key].filter((entry) => entry !== id);
  const target = next[column];
  const index = beforeId == null ? -1 : target.indexOf(beforeId);
  if (index >= 0) target.splice(index, 0, id);
  else target.push(id);
  return next;
}

/**
 * The stored column a drop lands in: the droppable column under the pointer, else the column of
 * the target under the dragged card (a column itself or a card), else the dragged card's own.
 */
export function dropTargetColumn(
  layout: BoardOrder,
  draggedId: string,
  pointerColumn?: string | null,
  overId?: string | null,
): LayoutColumnKey | null {
  if (pointerColumn != null && isDroppableColumn(pointerColumn)) return pointerColumn;
  if (overId != null) return layoutColumnOf(layout, overId);
  return layoutColumnOf(layout, draggedId);
}

/**
 * Replaces some columns wholesale. Patched columns are placed first, then the others, each group
 * left to right, and an id lands only in the first column that claims it. The result still needs
 * reconciling with the issues before it is stored.
 */
export function applyReorderPatch(stored: unknown, patch: BoardOrderPatch): BoardOrder {
  const base = storedOrEmpty(stored);
  const patched = (column: LayoutColumnKey): string[] | null => {
    const list: unknown = (patch as Record<string, unknown>)[column];
    return Array.isArray(list) ? stringsOf(list) : null;
  };
  const sources = new Map<LayoutColumnKey, string[]>();
  for (const column of LAYOUT_COLUMNS) {
    const list = patched(column);
    if (list !== null) sources.set(column, list);
  }
  for (const column of LAYOUT_COLUMNS) {
    if (!sources.has(column)) sources.set(column, base[column]);
  }
  const result = emptyLayout();
  const placed = new Set<string>();
  for (const [column, list] of sources) {
    for (const id of list) {
      if (placed.has(id)) continue;
      placed.add(id);
      result[column].push(id);
    }
  }
  return result;
}
