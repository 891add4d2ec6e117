import { useDraggable } from "@dnd-kit/core";
import { useSortable } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { useNavigate } from "@tanstack/react-router";
import { ListTree, MoveLeft } from "lucide-react";
import { memo, Suspense, useCallback, type CSSProperties, type ReactNode } from "react";
import { blockersOf, type EpicBlockerPair } from "../../issues";
import { cn } from "../../../lib/cn";
import { useHoverIntent } from "../../../lib/hover-intent";
import { shortId } from "../../../lib/short-id";
import { useT } from "../../../lib/translate";
import type { Issue } from "../../../lib/types";
import { PriorityBadge } from "../../../components/badges";
import { LazyIssueHoverCard, loadIssueHoverCard } from "./lazy-hover-card";
import { useCardClick } from "./use-card-click";

export const CardBody = memo(function CardBody({ issue, childCount }: { issue: Issue; childCount?: number }) {
  const t = useT();
  const closed = issue.status === "closed";
  return (
    <>
      <div className="mb-1 flex items-center gap-1.5">
        <PriorityBadge priority={issue.priority} />
        <span className="font-mono text-[11px] text-muted-foreground" title={issue.id}>
          {shortId(issue.id)}
        </span>
        <span className="ml-auto flex items-center gap-1.5">
          {issue.issue_type === "epic" && childCount !== undefined && childCount > 0 && (
            <span
              className="inline-flex items-center gap-0.5 rounded bg-muted px-1 text-[10px] text-muted-foreground"
              title={t("board.epic.childCount", "{count, plural, one {# child} other {# children}}", {
                count: childCount,
              })}
            >
              <ListTree className="size-3" aria-hidden="true" />
              {childCount}
            </span>
          )}
          {issue.issue_type ? (
            <span className="rounded bg-muted px-1 text-[10px] text-muted-foreground">{issue.issue_type}</span>
          ) : null}
        </span>
      </div>
      <div className={cn("text-sm leading-snug break-words", closed && "text-muted-foreground line-through")}>{issue.title}</div>
    </>
  );
});

const FOCUS_CLASS = "outline-none focus-visible:ring-2 focus-visible:ring-primary/60";
const CARD_CLASS =
  "relative cursor-grab touch-none rounded-lg border border-border bg-card p-2.5 text-card-foreground shadow-sm select-none";

/**
 * Where a card of a long column stands: absolutely placed in the box as tall as all the column's
 * cards, measured by the virtualiser. The cards stand in that box themselves, without a wrapper
 * each, so every card shares one parent (the drag keeps its list of scrolling ancestors from one
 * card to the next) and the sortable list's transform stays the card's own.
 */
export interface CardPlacement {
  index: number;
  top: number;
  measure: (element: HTMLElement | null) => void;
}

const PLACED_CLASS = "absolute left-0 w-full";

/** The element ref of a card: the drag hook's, and the virtualiser's when it is placed. */
function usePlacedRef(setNodeRef: ((element: HTMLElement | null) => void) | undefined, placement: CardPlacement | undefined) {
  const measure = placement?.measure;
  return useCallback(
    (element: HTMLElement | null) => {
      setNodeRef?.(element);
      measure?.(element);
    },
    [setNodeRef, measure],
  );
}

function placedStyle(placement: CardPlacement | undefined, style?: CSSProperties): CSSProperties | undefined {
  return placement ? { ...style, top: placement.top } : style;
}

interface IssueCardProps {
  issue: Issue;
  projectPath: string;
  pending: boolean;
  childCount?: number;
  placement?: CardPlacement;
}

function cardLook(isDragging: boolean, pending: boolean): string {
  return cn(
    CARD_CLASS,
    isDragging && "border-dashed border-primary bg-transparent shadow-none [&>*]:invisible",
    pending && !isDragging && "card-pending ring-2 ring-primary",
  );
}

type DragHandle = Pick<ReturnType<typeof useDraggable>, "attributes" | "listeners" | "setNodeRef" | "isDragging">;

/** The card's frame, wired to whichever drag hook its column uses. */
function CardFrame(props: IssueCardProps & { drag: DragHandle; style?: CSSProperties }) {
  const { issue, projectPath, pending, childCount, drag, style, placement } = props;
  const click = useCardClick(projectPath, issue.id);
  const ref = usePlacedRef(drag.setNodeRef, placement);
  return (
    <div
      ref={ref}
      style={placedStyle(placement, style)}
      data-card-id={issue.id}
      data-index={placement?.index}
      aria-busy={pending || undefined}
      className={cn(cardLook(drag.isDragging, pending), FOCUS_CLASS, placement && PLACED_CLASS)}
      {...drag.attributes}
      {...drag.listeners}
      onPointerDownCapture={click.onPointerDownCapture}
      onClick={click.onClick}
      onKeyDown={click.onKeyDown}
    >
      <CardBody issue={issue} childCount={childCount} />
    </div>
  );
}

/** A card of Inbox, Ready or In Progress: reorderable within its column and draggable out. */
export const SortableIssueCard = memo(function SortableIssueCard(props: IssueCardProps) {
  const sortable = useSortable({ id: props.issue.id });
  const style: CSSProperties = { transform: CSS.Translate.toString(sortable.transform), transition: sortable.transition };
  return <CardFrame {...props} drag={sortable} style={style} />;
});

/** A Done card: it can be dragged out, not reordered (Done sorts by closing time). */
export const DraggableIssueCard = memo(function DraggableIssueCard(props: IssueCardProps) {
  const draggable = useDraggable({ id: props.issue.id });
  return <CardFrame {...props} drag={draggable} />;
});

/** The floating copy that follows the pointer while a card is dragged. */
export function DragPreviewCard({ issue, childCount }: { issue: Issue; childCount?: number }) {
  return (
    <div className={cn(CARD_CLASS, "w-72 rotate-3 scale-[1.03] cursor-grabbing shadow-[0_20px_45px_-12px_rgba(0,0,0,0.5)]")}>
      <CardBody issue={issue} childCount={childCount} />
    </div>
  );
}

export function BlockerChip({ blocker, projectPath }: { blocker: Issue; projectPath: string }) {
  const hover = useHoverIntent<HTMLButtonElement>();
  const navigate = useNavigate();
  return (
    <>
      <button
        type="button"
        ref={hover.ref}
        title={blocker.id}
        className="rounded bg-amber-500/15 px-1 font-mono text-[10px] text-amber-700 dark:text-amber-400"
        onPointerDown={(event) => event.stopPropagation()}
        onPointerEnter={() => {
          void loadIssueHoverCard();
          hover.showWithIntent();
        }}
        onPointerLeave={hover.hide}
        onFocus={hover.showNow}
        onBlur={hover.hide}
        onClick={(event) => {
          event.stopPropagation();
          hover.hide();
          void navigate({ to: "/issue", search: { path: projectPath, id: blocker.id } });
        }}
      >
        {shortId(blocker.id)}
      </button>
      {hover.rect && (
        <Suspense fallback={null}>
          <LazyIssueHoverCard issue={blocker} rect={hover.rect} />
        </Suspense>
      )}
    </>
  );
}

export const VISIBLE_BLOCKER_CHIPS = 2;

export function BlockedByRow({ blocked, blockers, projectPath }: { blocked: Issue; blockers: Issue[]; projectPath: string }) {
  const t = useT();
  const shown = blockers.slice(0, VISIBLE_BLOCKER_CHIPS);
  const rest = blockers.slice(VISIBLE_BLOCKER_CHIPS);
  return (
    <div className="mt-2 flex flex-wrap items-center gap-1 border-t border-border pt-1.5 text-[10px]">
      <span className="font-mono text-muted-foreground">{shortId(blocked.id)}</span>
      <MoveLeft className="size-3 text-amber-600" role="img" aria-label={t("board.blockedBy", "blocked by")} />
      {shown.map((blocker) => (
        <BlockerChip key={blocker.id} blocker={blocker} projectPath={projectPath} />
      ))}
      {rest.length > 0 && (
        <span
          className="rounded bg-amber-500/15 px-1 font-mono text-amber-700 dark:text-amber-400"
          title={rest.map((blocker) => shortId(blocker.id)).join(", ")}
        >
          +{rest.length}
        </span>
      )}
    </div>
  );
}

interface BlockedCardProps {
  issue: Issue;
  projectPath: string;
  byId: ReadonlyMap<string, Issue>;
  epicPairs?: EpicBlockerPair<Issue>[];
  childCount?: number;
  placement?: CardPlacement;
}

function groupByChild(pairs: readonly EpicBlockerPair<Issue>[]): { child: Issue; blockers: Issue[] }[] {
  const groups: { child: Issue; blockers: Issue[] }[] = [];
  for (const { child, blocker } of pairs) {
    const group = groups.find((entry) => entry.child.id === child.id);
    if (group) group.blockers.push(blocker);
    else groups.push({ child, blockers: [blocker] });
  }
  return groups;
}

/** A card waiting on open dependencies; it opens on click and cannot be dragged. */
export function BlockedCard({ issue, projectPath, byId, epicPairs, childCount, placement }: BlockedCardProps) {
  const click = useCardClick(projectPath, issue.id);
  const ref = usePlacedRef(undefined, placement);
  const own = blockersOf(issue, byId);
  const rows: ReactNode[] = [];
  if (own.length > 0) rows.push(<BlockedByRow key={issue.id} blocked={issue} blockers={own} projectPath={projectPath} />);
  for (const group of groupByChild(epicPairs ?? [])) {
    rows.push(
      <BlockedByRow key={`child:${group.child.id}`} blocked={group.child} blockers={group.blockers} projectPath={projectPath} />,
    );
  }
  return (
    <div
      ref={ref}
      style={placedStyle(placement)}
      data-card-id={issue.id}
      data-index={placement?.index}
      role="button"
      tabIndex={0}
      className={cn(
        "cursor-pointer rounded-lg border border-border bg-muted p-2.5 text-card-foreground select-none",
        FOCUS_CLASS,
        placement && PLACED_CLASS,
      )}
      onPointerDownCapture={click.onPointerDownCapture}
      onClick={click.onClick}
      onKeyDown={click.onKeyDown}
    >
      <div className="opacity-70">
        <CardBody issue={issue} childCount={childCount} />
      </div>
      {rows}
    </div>
  );
}

/** One line of a card in a hover preview. */
export function MiniCard({ issue }: { issue: Issue }) {
  return (
    <div className="flex items-center gap-1.5 rounded-md px-1.5 py-1 text-xs">
      <PriorityBadge priority={issue.priority} />
      <span className="font-mono text-[10px] text-muted-foreground">{shortId(issue.id)}</span>
      <span className={cn("truncate", issue.status === "closed" && "text-muted-foreground line-through")}>{issue.title}</span>
    </div>
  );
}
