import { SortableContext } from "@dnd-kit/sortable";
import { useVirtualizer, type Range } from "@tanstack/react-virtual";
import { memo, useCallback, useLayoutEffect, useRef } from "react";
import type { ColumnKey, EpicBlockerPair } from "../../issues";
import {
  CARD_ESTIMATE_PX,
  CARD_GAP_PX,
  CARD_OVERSCAN,
  chunkedWindow,
  firstUndrawnIndex,
  WINDOWED_ABOVE,
  withDraggedIndex,
} from "../dnd/card-window";
import { columnSortingStrategy } from "../dnd/sorting";
import type { Issue } from "../../../lib/types";
import { BlockedCard, DraggableIssueCard, SortableIssueCard, type CardPlacement } from "./cards";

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

function OneCard({ issue, props, placement }: { issue: Issue; props: ColumnCardsProps; placement?: CardPlacement }) {
  const { column, byId, epicBlocking, pendingId, stoppingIds, projectPath, childCounts } = props;
  if (column === "blocked") {
    return (
      <BlockedCard
        issue={issue}
        projectPath={projectPath}
        byId={byId}
        epicPairs={epicBlocking?.get(issue.id)}
        childCount={childCounts?.get(issue.id)}
        placement={placement}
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
      placement={placement}
    />
  );
}

/** Every card of a short column, in the body's own flow. */
function AllCards(props: ColumnCardsProps) {
  return props.issues.map((issue) => <OneCard key={issue.id} issue={issue} props={props} />);
}

const INITIAL_RECT = { width: 0, height: typeof window === "undefined" ? 0 : window.innerHeight };

/**
 * The cards of a long column in and near its visible part, each at its place in a box as tall as
 * all of them; the window moves in whole chunks of cards. The body tells the drag code, through
 * `data-first-hidden-id`, which card follows the drawn ones.
 */
function WindowedCards(props: ColumnCardsProps) {
  const { issues, activeId, body } = props;
  const draggedIndex = activeId === null ? -1 : issues.findIndex((issue) => issue.id === activeId);
  const dragged = useRef(draggedIndex);
  dragged.current = draggedIndex;
  const drawn = useRef<number[]>([]);
  const rangeExtractor = useCallback((range: Range) => {
    drawn.current = chunkedWindow(range);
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
    // Until the body is there to be measured, a body as tall as the window (no taller than that
    // can it be), so that the first render already draws the cards at the top.
    initialRect: INITIAL_RECT,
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
  // A card keeps its placement object while its place stays, so the memoised card skips the
  // renders the virtualiser makes while the window does not move.
  const placements = useRef(new Map<string, CardPlacement>());
  const placementOf = (key: string, index: number, top: number): CardPlacement => {
    const known = placements.current.get(key);
    if (known !== undefined && known.index === index && known.top === top) return known;
    const placement = { index, top, measure: virtualizer.measureElement };
    placements.current.set(key, placement);
    return placement;
  };
  if (placements.current.size > 4 * items.length + 64) {
    const keep = new Set(items.map((item) => String(item.key)));
    for (const key of placements.current.keys()) if (!keep.has(key)) placements.current.delete(key);
  }
  return (
    <div className="relative w-full shrink-0" style={{ height: virtualizer.getTotalSize() }}>
      {items.map((item) => (
        <OneCard
          key={item.key}
          issue={issues[item.index]!}
          props={props}
          placement={placementOf(String(item.key), item.index, item.start)}
        />
      ))}
    </div>
  );
}

/**
 * A column's cards; Inbox, Ready and In Progress as a sortable list. Memoised: its column renders
 * at every pointer move of a drag.
 */
export const ColumnCards = memo(function ColumnCards(props: ColumnCardsProps) {
  const cards = props.issues.length > WINDOWED_ABOVE ? <WindowedCards {...props} /> : <AllCards {...props} />;
  if (props.column === "blocked" || props.column === "done") return cards;
  // The list takes the issues themselves (each has its id): no copy of the ids on every change.
  return (
    <SortableContext id={props.column} items={props.issues} strategy={columnSortingStrategy}>
      {cards}
    </SortableContext>
  );
});
