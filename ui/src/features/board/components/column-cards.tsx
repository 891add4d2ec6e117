import { SortableContext, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import { useCallback, useLayoutEffect, useMemo, useRef } from "react";
import type { ColumnKey, EpicBlockerPair } from "../model";
import {
  CARD_ESTIMATE_PX,
  CARD_GAP_PX,
  CARD_OVERSCAN,
  firstUndrawnIndex,
  WINDOWED_ABOVE,
  withDraggedIndex,
} from "../dnd/card-window";
import type { Issue } from "../../../lib/types";
import { BlockedCard, DraggableIssueCard, SortableIssueCard } from "./cards";

export interface ColumnCardsProps {
  column: ColumnKey;
  issues: Issue[];
  byId: ReadonlyMap<string, Issue>;
  epicBlocking?: ReadonlyMap<string, EpicBlockerPair<Issue>[]>;
  pendingId: string | null;
  stoppingIds?: ReadonlySet<string>;
  projectPath: string;
  childCounts?: ReadonlyMap<string, number>;
  /** The card being dragged on this board, if any. */
  activeId: string | null;
  /** The column's scrolling body. */
  body: HTMLElement | null;
}

function OneCard({ issue, props }: { issue: Issue; props: ColumnCardsProps }) {
  const { column, byId, epicBlocking, pendingId, stoppingIds, projectPath, childCounts } = props;
  if (column === "blocked") {
    return (
      <BlockedCard
        issue={issue}
        projectPath={projectPath}
        byId={byId}
        epicPairs={epicBlocking?.get(issue.id)}
        childCount={childCounts?.get(issue.id)}
      />
    );
  }
  // Done sorts by closing time: its cards can be dragged out but not reordered.
  const Card = column === "done" ? DraggableIssueCard : SortableIssueCard;
  return (
    <Card
      issue={issue}
      projectPath={projectPath}
      pending={issue.id === pendingId || (stoppingIds?.has(issue.id) ?? false)}
      childCount={childCounts?.get(issue.id)}
    />
  );
}

/** Every card of a short column, in the body's own flow. */
function AllCards(props: ColumnCardsProps) {
  return props.issues.map((issue) => <OneCard key={issue.id} issue={issue} props={props} />);
}

/**
 * The cards of a long column in and near its visible part, each at its place in a box as tall as
 * all of them. The body tells the drag code, through `data-first-hidden-id`, which card follows the
 * drawn ones.
 */
function WindowedCards(props: ColumnCardsProps) {
  const { issues, activeId, body } = props;
  const draggedIndex = activeId === null ? -1 : issues.findIndex((issue) => issue.id === activeId);
  const dragged = useRef(draggedIndex);
  dragged.current = draggedIndex;
  const drawn = useRef<number[]>([]);
  const rangeExtractor = useCallback((range: Range) => {
    drawn.current = defaultRangeExtractor(range);
    return withDraggedIndex(drawn.current, dragged.current);
  }, []);
  const virtualizer = useVirtualizer({
    count: issues.length,
    getScrollElement: () => body,
    estimateSize: () => CARD_ESTIMATE_PX,
    gap: CARD_GAP_PX,
    overscan: CARD_OVERSCAN,
    getItemKey: (index) => issues[index]!.id,
    rangeExtractor,
    // Scrolling redraws in the next render, not synchronously inside each scroll event.
    useFlushSync: false,
  });
  const items = virtualizer.getVirtualItems();
  const next = firstUndrawnIndex(drawn.current, draggedIndex, issues.length);
  const firstHiddenId = next === null ? undefined : issues[next]?.id;
  useLayoutEffect(() => {
    if (!body) return;
    if (firstHiddenId === undefined) delete body.dataset.firstHiddenId;
    else body.dataset.firstHiddenId = firstHiddenId;
    return () => {
      delete body.dataset.firstHiddenId;
    };
  }, [body, firstHiddenId]);
  return (
    <div className="relative w-full shrink-0" style={{ height: virtualizer.getTotalSize() }}>
      {items.map((item) => {
        const issue = issues[item.index]!;
        return (
          <div
            key={item.key}
            ref={virtualizer.measureElement}
            data-index={item.index}
            className="absolute top-0 left-0 w-full"
            style={{ transform: `translateY(${item.start}px)` }}
          >
            <OneCard issue={issue} props={props} />
          </div>
        );
      })}
    </div>
  );
}

/** A column's cards; Inbox, Ready and In Progress as a sortable list. */
export function ColumnCards(props: ColumnCardsProps) {
  const ids = useMemo(() => props.issues.map((issue) => issue.id), [props.issues]);
  const cards = props.issues.length > WINDOWED_ABOVE ? <WindowedCards {...props} /> : <AllCards {...props} />;
  if (props.column === "blocked" || props.column === "done") return cards;
  return (
    <SortableContext id={props.column} items={ids} strategy={verticalListSortingStrategy}>
      {cards}
    </SortableContext>
  );
}
