// The board controller: one per board. It owns the live layout, keeps it in step with the issues,
// the stored layout and the reset counter, and runs drag and drop.
import { PointerSensor, useSensor, useSensors, type DragEndEvent, type DragMoveEvent, type DragStartEvent } from "@dnd-kit/core";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  buildDisplayColumns,
  COLUMNS,
  defaultLayout,
  emptyLayout,
  issuesById,
  layoutsEqual,
  reconcileLayout,
  type BoardOrder,
  type ColumnKey,
  type DisplayColumns,
  type LayoutColumnKey,
} from "../../issues";
import {
  boardCollisionDetection,
  cardBeforeAtY,
  columnAtPointerX,
  delay,
  insertionWithHidden,
  layoutDuringDrag,
  MIN_PENDING_MS,
  planDrop,
  runDropWrites,
  useHeldColumn,
  type Box,
  type CardBox,
  type Point,
  type PointerColumn,
} from "../dnd";
import { doneIdsToArchive } from "../page/derive";
import { useCollapsedColumns } from "../page/collapsed";
import { useScrollEdgeMask } from "../../../lib/scroll-edge";
import { useEdgeAutoScroll } from "./use-edge-auto-scroll";
import type { Issue } from "../../../lib/types";

/** A drag starts only after the pointer travelled more than this many pixels. */
export const DRAG_ACTIVATION_PX = 5;

export type StatusWriter = (id: string, status: string, reason?: string) => Promise<unknown>;
export type LayoutWriter = (layout: BoardOrder) => Promise<unknown>;
export type ConfirmClose = (issue: Issue) => Promise<string | null>;

export interface BoardDragInput {
  issues: Issue[];
  blockedIds: ReadonlySet<string>;
  accept: (issue: Issue) => boolean;
  /** The stored layout value, or null; compared by identity to notice a new one. */
  order: unknown;
  onMove?: StatusWriter;
  onOrderChange: LayoutWriter;
  resetNonce: number;
  onArchiveDone?: (ids: string[]) => void;
  confirmClose?: ConfirmClose;
}

/** Changes when an issue comes, goes or changes status; not when only a title changes. */
function issueSignature(issues: readonly Issue[]): string {
  return issues.map((issue) => `${issue.id}:${String(issue.status)}`).join(",");
}

interface Tracked {
  layout: BoardOrder;
  signature: string;
  reset: number;
  order: unknown;
  /** A layout made by a reset that still has to be written. */
  resetWrite: BoardOrder | null;
}

function measureCards(body: HTMLElement | null | undefined): CardBox[] {
  if (!body) return [];
  return Array.from(body.querySelectorAll<HTMLElement>("[data-card-id]"), (element) => ({
    id: element.dataset.cardId ?? "",
    rect: element.getBoundingClientRect(),
  }));
}

/** The insertion point in a column's body; past its drawn cards, before the first one not drawn. */
function insertionIn(body: HTMLElement | null | undefined, draggedId: string, y: number | null): string | null {
  const before = cardBeforeAtY(measureCards(body), draggedId, y);
  return insertionWithHidden(before, body?.dataset.firstHiddenId ?? null);
}

function centreYOf(rect: Box | null | undefined): number | null {
  return rect ? rect.top + rect.height / 2 : null;
}

export function useBoardDrag(input: BoardDragInput) {
  const { issues, blockedIds, accept, order, onMove, onOrderChange, resetNonce, onArchiveDone, confirmClose } = input;

  const [tracked, setTracked] = useState<Tracked>(() => ({
    layout: reconcileLayout(issues, order ?? emptyLayout()),
    signature: issueSignature(issues),
    reset: resetNonce,
    order,
    resetWrite: null,
  }));
  const [activeId, setActiveId] = useState<string | null>(null);
  const [overColumn, setOverColumn] = useState<PointerColumn | null>(null);
  const [pendingId, setPendingId] = useState<string | null>(null);
  const { held, setHeld } = useHeldColumn(pendingId);
  const { flags: collapsedColumns, toggle, set: setCollapsed } = useCollapsedColumns();

  // Keep the layout in step, but never under a dragged card or a dropped one whose writes are
  // still pending: changes that arrive meanwhile (a list asked for before the drop, whose stored
  // layout does not have the card where it was dropped) are picked up by the first render after
  // it. Done during render from state of the previous render, so the board never draws a stale
  // layout.
  const signature = issueSignature(issues);
  if (activeId === null && pendingId === null) {
    let next = tracked;
    if (signature !== next.signature) {
      next = { ...next, signature, layout: reconcileLayout(issues, next.layout) };
    }
    if (resetNonce !== next.reset) {
      const layout = defaultLayout(issues);
      next = { ...next, reset: resetNonce, layout, resetWrite: layout };
    }
    if (order !== next.order) {
      const reconciled = reconcileLayout(issues, order ?? emptyLayout());
      next = { ...next, order, layout: layoutsEqual(reconciled, next.layout) ? next.layout : reconciled };
    }
    if (next !== tracked) setTracked(next);
  }
  const layout = tracked.layout;

  const latest = useRef({ layout, issues, collapsedColumns, onMove, onOrderChange, confirmClose });
  latest.current = { layout, issues, collapsedColumns, onMove, onOrderChange, confirmClose };

  const resetWritten = useRef<BoardOrder | null>(null);
  useEffect(() => {
    const write = tracked.resetWrite;
    if (write === null || resetWritten.current === write) return;
    resetWritten.current = write;
    latest.current.onOrderChange(write).catch(() => {});
  }, [tracked.resetWrite]);

  const setLayout = useCallback((next: BoardOrder) => {
    setTracked((current) => (layoutsEqual(current.layout, next) ? current : { ...current, layout: next }));
  }, []);

  const byId = useMemo(() => issuesById(issues), [issues]);
  // A column whose cards did not change keeps its list, so only the columns a move touched redraw.
  const previousColumns = useRef<DisplayColumns<Issue> | null>(null);
  const columns = useMemo(() => {
    const next = buildDisplayColumns(layout, byId, blockedIds, accept);
    const previous = previousColumns.current;
    if (previous !== null) {
      for (const column of COLUMNS) {
        const before = previous[column];
        const after = next[column];
        if (before.length === after.length && before.every((issue, index) => issue === after[index])) next[column] = before;
      }
    }
    previousColumns.current = next;
    return next;
  }, [layout, byId, blockedIds, accept]);

  // Elements the columns register, and what the collision detection last saw of the pointer.
  const bodies = useRef(new Map<ColumnKey, HTMLElement>());
  const strips = useRef(new Map<ColumnKey, HTMLElement>());
  const pointer = useRef<Point | null>(null);
  const snapshot = useRef<BoardOrder | null>(null);

  // Inbox's and Done's boxes as the pointer column reads them, kept until a column opens or
  // closes or the row scrolls or resizes: reading them at every pointer move forced a layout of
  // the whole board in every frame of a drag over a long column.
  const columnBoxes = useRef<Record<PointerColumn, Box | null> | null>(null);
  const forgetColumnBoxes = useCallback(() => {
    columnBoxes.current = null;
  }, []);

  const registerBody = useCallback((column: ColumnKey, element: HTMLElement | null) => {
    if (element) bodies.current.set(column, element);
    else bodies.current.delete(column);
    columnBoxes.current = null;
  }, []);
  const registerStrip = useCallback((column: ColumnKey, element: HTMLElement | null) => {
    if (element) strips.current.set(column, element);
    else strips.current.delete(column);
    columnBoxes.current = null;
  }, []);

  const pointerColumnAt = useCallback((x: number | null): PointerColumn | null => {
    if (x === null) return null;
    if (columnBoxes.current === null) {
      const boxOf = (column: ColumnKey) =>
        (strips.current.get(column) ?? bodies.current.get(column))?.getBoundingClientRect() ?? null;
      columnBoxes.current = { inbox: boxOf("inbox"), done: boxOf("done") };
    }
    return columnAtPointerX(x, columnBoxes.current);
  }, []);

  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: DRAG_ACTIVATION_PX } }));
  const collisionDetection = useMemo(
    () =>
      boardCollisionDetection((seen) => {
        pointer.current = seen;
      }),
    [],
  );

  const onDragStart = useCallback((event: DragStartEvent) => {
    columnBoxes.current = null;
    setActiveId(String(event.active.id));
    setOverColumn(null);
    snapshot.current = latest.current.layout;
  }, []);

  const onDragMove = useCallback(
    (event: DragMoveEvent) => {
      const draggedId = String(event.active.id);
      const pointerColumn = pointerColumnAt(pointer.current?.x ?? null);
      setOverColumn(pointerColumn);
      const centerY = centreYOf(event.active.rect.current.translated);
      const current = latest.current.layout;
      const next = layoutDuringDrag({
        layout: current,
        snapshot: snapshot.current,
        draggedId,
        pointerColumn,
        over: event.over ? { id: String(event.over.id), rect: event.over.rect } : null,
        centerY,
        inboxInsertBefore: pointerColumn === "inbox" ? insertionIn(bodies.current.get("inbox"), draggedId, centerY) : null,
      });
      if (next !== current) setLayout(next);
    },
    [pointerColumnAt, setLayout],
  );

  const onDragEnd = useCallback(
    (event: DragEndEvent) => {
      const draggedId = String(event.active.id);
      const overId = event.over ? String(event.over.id) : null;
      const before = snapshot.current;
      snapshot.current = null;
      setActiveId(null);
      setOverColumn(null);

      const { layout: current, issues: boardIssues, collapsedColumns: flags } = latest.current;
      const { onMove: writeStatus, onOrderChange: writeLayout, confirmClose: confirm } = latest.current;
      const issue = boardIssues.find((entry) => entry.id === draggedId);
      const centerY = centreYOf(event.active.rect.current.translated);
      const plan = planDrop({
        layout: current,
        draggedId,
        overId,
        pointerColumn: pointerColumnAt(pointer.current?.x ?? null),
        insertBeforeIn: (column: LayoutColumnKey) => insertionIn(bodies.current.get(column), draggedId, centerY),
        status: issue === undefined ? undefined : (issue.status ?? null),
        collapsed: flags,
        canConfirmClose: confirm !== undefined,
      });
      if (plan.kind === "none") {
        if (before) setLayout(before);
        return;
      }

      setLayout(plan.layout);
      if (plan.holdColumn !== null) setHeld({ column: plan.holdColumn, cardId: draggedId, closeInMs: null });
      setPendingId(draggedId);
      const minimum = delay(MIN_PENDING_MS);
      void runDropWrites({
        layout: plan.layout,
        id: draggedId,
        status: plan.status,
        askReason: plan.askReason,
        writeLayout,
        writeStatus: writeStatus ?? (() => Promise.resolve()),
        confirmClose: confirm && issue ? () => confirm(issue) : undefined,
        minimum,
      }).then((succeeded) => {
        if (!succeeded) {
          if (before) {
            setLayout(before);
            latest.current.onOrderChange(before).catch(() => {});
          }
          setHeld((hold) => (hold?.cardId === draggedId ? null : hold));
        }
        setPendingId((pending) => (pending === draggedId ? null : pending));
      });
    },
    [pointerColumnAt, setLayout, setHeld],
  );

  const onDragCancel = useCallback(() => {
    const before = snapshot.current;
    snapshot.current = null;
    setActiveId(null);
    setOverColumn(null);
    if (before) setLayout(before);
  }, [setLayout]);

  const handleArchiveDone = useCallback(() => {
    onArchiveDone?.(doneIdsToArchive(latest.current.layout, byId));
  }, [onArchiveDone, byId]);

  const fade = useScrollEdgeMask<HTMLDivElement>("horizontal", [issues.length]);
  const row = useRef<HTMLDivElement | null>(null);
  const { ref: fadeRowRef } = fade;
  const rowRef = useCallback(
    (element: HTMLDivElement | null) => {
      row.current = element;
      fadeRowRef(element);
    },
    [fadeRowRef],
  );
  const scrollers = useCallback(function* () {
    if (row.current) yield row.current;
    yield* bodies.current.values();
  }, []);
  useEdgeAutoScroll(activeId !== null, pointer, scrollers);
  const dragging = activeId !== null;
  useEffect(() => {
    const element = row.current;
    if (!dragging || !element) return;
    element.addEventListener("scroll", forgetColumnBoxes, { passive: true });
    window.addEventListener("resize", forgetColumnBoxes);
    return () => {
      element.removeEventListener("scroll", forgetColumnBoxes);
      window.removeEventListener("resize", forgetColumnBoxes);
    };
  }, [dragging, forgetColumnBoxes]);

  return {
    layout,
    columns,
    byId,
    activeId,
    activeIssue: activeId === null ? undefined : byId.get(activeId),
    overColumn,
    pendingId,
    held,
    setHeld,
    collapsedColumns,
    toggle,
    setCollapsed,
    sensors,
    collisionDetection,
    onDragStart,
    onDragMove,
    onDragEnd,
    onDragCancel,
    rowRef,
    fadeEdges: fade.edges,
    registerBody,
    registerStrip,
    handleArchiveDone,
  };
}

export type BoardDrag = ReturnType<typeof useBoardDrag>;
