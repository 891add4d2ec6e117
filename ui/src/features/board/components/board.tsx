import { DndContext, DragOverlay, MeasuringStrategy } from "@dnd-kit/core";
import { useCallback, type ReactNode } from "react";
import { COLUMNS, type BoardOrder, type ColumnKey, type EpicBlockerPair } from "../../issues";
import { countdownFraction, measureDropTarget } from "../dnd";
import { showsCollapsed } from "../page/collapsed";
import type { Issue } from "../../../lib/types";
import { BoardColumn } from "./board-column";
import { DragPreviewCard } from "./cards";
import { EdgeFade } from "./edge-fade";
import { useColumnLabels, useEmptyHints } from "./column-labels";
import { StripButton } from "./strip-button";
import { useBoardDrag, type ConfirmClose, type LayoutWriter, type StatusWriter } from "./use-board-drag";

export interface BoardProps {
  /** The main board's top-level issues, or one epic's children. */
  issues: Issue[];
  blockedIds: ReadonlySet<string>;
  /** Main board only. */
  epicBlocking?: ReadonlyMap<string, EpicBlockerPair<Issue>[]>;
  accept: (issue: Issue) => boolean;
  projectPath: string;
  onMove?: StatusWriter;
  /** The stored layout value, or null. */
  order: BoardOrder | null | unknown;
  onOrderChange: LayoutWriter;
  /** Main board only; 0 elsewhere. */
  resetNonce?: number;
  archivedCount: number;
  onArchive?: (ids: string[]) => void;
  /** Another board of the page is expanded: this one shows as a strip. */
  collapsed?: boolean;
  onExpand?: () => void;
  title?: ReactNode;
  /** The title of the collapsed strip. */
  stripTitle?: ReactNode;
  headerActions?: ReactNode;
  /** Epics whose work is being stopped; shown pending (main board only). */
  stoppingIds?: ReadonlySet<string>;
  childCounts?: ReadonlyMap<string, number>;
  confirmClose?: ConfirmClose;
}

// Drop targets are measured only while a card is dragged: measured always, every card the long
// columns draw as they scroll was measured with every other target, drag or no drag.
const MEASURING = { droppable: { strategy: MeasuringStrategy.WhileDragging, measure: measureDropTarget } };

export function Board(props: BoardProps) {
  const labels = useColumnLabels();
  const hints = useEmptyHints();
  const drag = useBoardDrag({
    issues: props.issues,
    blockedIds: props.blockedIds,
    accept: props.accept,
    order: props.order ?? null,
    onMove: props.onMove,
    onOrderChange: props.onOrderChange,
    resetNonce: props.resetNonce ?? 0,
    onArchiveDone: props.onArchive,
    confirmClose: props.confirmClose,
  });

  const { setHeld } = drag;
  const releaseHold = useCallback(() => setHeld(null), [setHeld]);

  if (props.collapsed) {
    return (
      <StripButton
        title={props.stripTitle}
        ready={drag.columns.ready}
        inProgress={drag.columns.in_progress}
        readyLabel={labels.ready}
        inProgressLabel={labels.in_progress}
        onExpand={() => props.onExpand?.()}
      />
    );
  }

  const isShownCollapsed = (column: ColumnKey) =>
    showsCollapsed(drag.collapsedColumns, column) &&
    !(drag.activeId !== null && drag.overColumn === column) &&
    drag.held?.column !== column;

  return (
    <div className="flex h-full min-h-0 flex-col">
      {props.title !== undefined && (
        <div className="mb-3 flex items-center gap-3 border-b border-border pb-2">
          <h2 className="min-w-0 flex-1 truncate text-base font-bold">{props.title}</h2>
          {props.headerActions}
        </div>
      )}
      <DndContext
        sensors={drag.sensors}
        collisionDetection={drag.collisionDetection}
        // The board scrolls its row and columns itself while a card is dragged (useEdgeAutoScroll).
        autoScroll={false}
        measuring={MEASURING}
        onDragStart={drag.onDragStart}
        onDragMove={drag.onDragMove}
        onDragEnd={drag.onDragEnd}
        onDragCancel={drag.onDragCancel}
      >
        <div className="relative flex min-h-0 flex-1 flex-col">
          <div ref={drag.rowRef} data-board-root className="no-scrollbar flex min-h-0 flex-1 gap-4 overflow-x-auto pb-2">
            {COLUMNS.map((column) => (
              <BoardColumn
                key={column}
                column={column}
                label={labels[column]}
                emptyHint={hints[column]}
                issues={drag.columns[column]}
                byId={drag.byId}
                epicBlocking={props.epicBlocking}
                pendingId={drag.pendingId}
                stoppingIds={props.stoppingIds}
                registerBody={drag.registerBody}
                registerStrip={drag.registerStrip}
                projectPath={props.projectPath}
                collapsed={isShownCollapsed(column)}
                closeFraction={countdownFraction(drag.held, column)}
                onToggle={drag.toggle}
                held={drag.held?.column === column}
                onReleaseHold={releaseHold}
                draggedOver={drag.activeId !== null && drag.overColumn === column}
                childCounts={props.childCounts}
                activeId={drag.activeId}
                archivedCount={props.archivedCount}
                onArchive={column === "done" && props.onArchive ? drag.handleArchiveDone : undefined}
              />
            ))}
          </div>
          <EdgeFade orientation="horizontal" edges={drag.fadeEdges} ground="page" />
        </div>
        {/* Its own layer: following the pointer moves it without painting it again. */}
        <DragOverlay style={{ willChange: "transform" }}>
          {drag.activeIssue ? (
            <DragPreviewCard issue={drag.activeIssue} childCount={props.childCounts?.get(drag.activeIssue.id)} />
          ) : null}
        </DragOverlay>
      </DndContext>
    </div>
  );
}
