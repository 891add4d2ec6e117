import { useDroppable } from "@dnd-kit/core";
import { Link } from "@tanstack/react-router";
import { Archive, ArchiveX, ChevronsRightLeft } from "lucide-react";
import { memo, useCallback, useState } from "react";
import { COLUMN_DOT_CLASS, type ColumnKey, type EpicBlockerPair } from "../../issues";
import { cn } from "../../../lib/cn";
import { useHoverIntent } from "../../../lib/hover-intent";
import { isCollapsible } from "../page/collapsed";
import { useScrollEdgeMask } from "../../../lib/scroll-edge";
import { useT } from "../../../lib/translate";
import type { Issue } from "../../../lib/types";
import { ColumnCards } from "./column-cards";
import { CloseCountdown } from "./close-countdown";
import { EdgeFade } from "./edge-fade";
import { ColumnPreview } from "./strip-button";

export interface BoardColumnProps {
  column: ColumnKey;
  label: string;
  emptyHint: string;
  issues: Issue[];
  byId: ReadonlyMap<string, Issue>;
  epicBlocking?: ReadonlyMap<string, EpicBlockerPair<Issue>[]>;
  pendingId: string | null;
  stoppingIds?: ReadonlySet<string>;
  registerBody: (column: ColumnKey, element: HTMLElement | null) => void;
  registerStrip: (column: ColumnKey, element: HTMLElement | null) => void;
  projectPath: string;
  collapsed: boolean;
  /** The share of the close countdown left, or null when the column is not counting down. */
  closeFraction: number | null;
  onToggle: (column: ColumnKey) => void;
  /** Collapse pressed on a column held open after a drop. */
  onReleaseHold?: () => void;
  held: boolean;
  draggedOver: boolean;
  childCounts?: ReadonlyMap<string, number>;
  /** The card being dragged on this board, if any. */
  activeId: string | null;
  archivedCount?: number;
  onArchive?: () => void;
}

function CollapsedStrip(props: BoardColumnProps & { setRef: (element: HTMLElement | null) => void }) {
  const t = useT();
  const { column, label, issues, onToggle, setRef } = props;
  const hover = useHoverIntent<HTMLButtonElement>();
  const ref = useCallback(
    (element: HTMLButtonElement | null) => {
      hover.ref.current = element;
      setRef(element);
    },
    [hover.ref, setRef],
  );
  return (
    <>
      <button
        type="button"
        ref={ref}
        data-no-drag
        data-strip={column}
        title={t("board.column.expand", "Expand column")}
        className="flex h-full w-11 shrink-0 flex-col items-center gap-2 rounded-app border border-border bg-card/60 py-3 text-xs text-muted-foreground hover:bg-muted"
        onPointerEnter={hover.showWithIntent}
        onPointerLeave={hover.hide}
        onFocus={hover.showNow}
        onBlur={hover.hide}
        onClick={() => {
          hover.hide();
          onToggle(column);
        }}
      >
        <span className={cn("size-2 rounded-full", COLUMN_DOT_CLASS[column])} />
        <span className="font-medium tabular-nums">{issues.length}</span>
        <span className="font-display font-bold whitespace-nowrap [writing-mode:vertical-rl] rotate-180">{label}</span>
      </button>
      {hover.rect && issues.length > 0 && <ColumnPreview rect={hover.rect} label={label} issues={issues} />}
    </>
  );
}

/** One column of a board: a strip when collapsed, else a header, its cards and (Done) the archive link. */
export const BoardColumn = memo(function BoardColumn(props: BoardColumnProps) {
  const t = useT();
  const { column, label, issues, collapsed, registerBody, registerStrip, projectPath } = props;
  const { setNodeRef } = useDroppable({ id: column, disabled: column === "blocked" });
  const fade = useScrollEdgeMask<HTMLDivElement>("vertical", [issues.length]);
  const [body, setBody] = useState<HTMLDivElement | null>(null);

  const stripRef = useCallback(
    (element: HTMLElement | null) => {
      setNodeRef(element);
      registerStrip(column, element);
    },
    [setNodeRef, registerStrip, column],
  );
  // The column renders at every pointer move of a drag (the drop target's hook follows the
  // drag); its body ref stays the same function, so the body is not registered again each time.
  const { ref: fadeRef } = fade;
  const bodyRef = useCallback(
    (element: HTMLDivElement | null) => {
      fadeRef(element);
      setBody(element);
      registerBody(column, element);
    },
    [fadeRef, registerBody, column],
  );

  if (collapsed) return <CollapsedStrip {...props} setRef={stripRef} />;

  return (
    <section
      ref={setNodeRef}
      aria-label={label}
      className={cn(
        "flex h-full w-72 shrink-0 flex-col rounded-app border border-border bg-card/40",
        column === "done" && props.draggedOver && "ring-2 ring-primary",
      )}
    >
      {/* One height for every header, whichever buttons it holds. */}
      <header className="flex h-11 shrink-0 items-center gap-2 px-3 pt-1">
        <span className={cn("size-2 shrink-0 rounded-full", COLUMN_DOT_CLASS[column])} />
        <h3 className="min-w-0 flex-1 truncate font-display text-sm font-bold">{label}</h3>
        {props.closeFraction !== null && (
          <span className="flex items-center gap-1 text-[11px] text-muted-foreground">
            {t("board.column.closing", "Closing")}
            <CloseCountdown fraction={props.closeFraction} />
          </span>
        )}
        {column === "done" && props.onArchive && issues.length > 0 && (
          <button
            type="button"
            data-no-drag
            title={t("board.archive.archiveColumn", "Archive the whole Done column")}
            aria-label={t("board.archive.archiveColumn", "Archive the whole Done column")}
            className="rounded p-1 text-muted-foreground hover:bg-muted hover:text-foreground"
            onClick={props.onArchive}
          >
            <ArchiveX className="size-3.5" aria-hidden="true" />
          </button>
        )}
        <span className="text-xs text-muted-foreground tabular-nums" data-column-count={column}>
          {issues.length}
        </span>
        {isCollapsible(column) && (
          <button
            type="button"
            data-no-drag
            title={t("board.column.collapse", "Collapse column")}
            aria-label={t("board.column.collapse", "Collapse column")}
            className="rounded p-1 text-muted-foreground hover:bg-muted hover:text-foreground"
            onClick={() => (props.held && props.onReleaseHold ? props.onReleaseHold() : props.onToggle(column))}
          >
            <ChevronsRightLeft className="size-3.5" aria-hidden="true" />
          </button>
        )}
      </header>
      <div className="relative flex min-h-0 flex-1 flex-col">
        <div
          ref={bodyRef}
          data-column={column}
          className="no-scrollbar flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto px-3 pb-3"
        >
          {issues.length === 0 ? (
            <p className="rounded-lg border border-dashed border-border p-3 text-center text-xs text-muted-foreground">
              {props.emptyHint}
            </p>
          ) : (
            <ColumnCards
              column={column}
              issues={issues}
              byId={props.byId}
              epicBlocking={props.epicBlocking}
              pendingId={props.pendingId}
              stoppingIds={props.stoppingIds}
              projectPath={projectPath}
              childCounts={props.childCounts}
              activeId={props.activeId}
              body={body}
            />
          )}
        </div>
        {/* Above the footer of Done; elsewhere along the column's rounded lower corners. */}
        <EdgeFade
          orientation="vertical"
          edges={fade.edges}
          ground="column"
          endClassName={column === "done" ? undefined : "rounded-b-[calc(var(--radius-app)_-_1px)]"}
        />
      </div>
      {column === "done" && (
        <Link
          to="/archive"
          search={{ path: projectPath }}
          data-no-drag
          className="flex items-center gap-1.5 border-t border-border px-3 py-2 text-xs text-muted-foreground hover:text-foreground"
        >
          <Archive className="size-3.5" aria-hidden="true" />
          {t("board.archive.viewLink", "{count, plural, =0 {View archive} one {Archive · # card} other {Archive · # cards}}", {
            count: props.archivedCount ?? 0,
          })}
        </Link>
      )}
    </section>
  );
});
