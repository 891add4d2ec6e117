// The archive's groups and rows. A short archive is drawn whole; a long one draws only the lines
// in and near its visible part, each at its place in a box as tall as all of them, so the page
// shows its first cards at once however many are archived.
import { Link } from "@tanstack/react-router";
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import { ArchiveRestore } from "lucide-react";
import { memo, useCallback, useMemo, useRef, type CSSProperties, type FocusEvent, type Ref } from "react";
import { PriorityBadge } from "../../components/badges";
import { cn } from "../../lib/cn";
import { shortId } from "../../lib/short-id";
import { useT } from "../../lib/translate";
import { archiveItems, linesToDraw, type ArchiveItem, type ArchiveItems, type HeadingItem, type RowItem } from "./archive-items";
import type { ArchiveGroup } from "./grouping";

/** Archives with more cards than this draw a window of their lines; shorter ones draw them all. */
export const WINDOWED_ABOVE = 60;
/** Heights of a line before it was measured. */
const ROW_ESTIMATE_PX = 45;
const HEADING_ESTIMATE_PX = 43;
const FIRST_HEADING_ESTIMATE_PX = 23;
/** Lines drawn beyond each end of the visible part: the next row a Tab reaches is always there. */
const OVERSCAN = 8;

/** Where a windowed line sits and how it reports its height; none for a line in the page's flow. */
interface Placement {
  index: number;
  start: number;
  measure: Ref<HTMLElement>;
}

const placed = (placement: Placement | undefined): CSSProperties | undefined =>
  placement && { position: "absolute", top: 0, left: 0, width: "100%", transform: `translateY(${placement.start}px)` };

function GroupHeading({ item, label, placement }: { item: HeadingItem; label: string; placement?: Placement }) {
  return (
    <h2
      ref={placement?.measure as Ref<HTMLHeadingElement> | undefined}
      data-index={placement?.index}
      style={placed(placement)}
      className={cn("pb-1.5 text-[11px] font-semibold tracking-wide text-muted-foreground uppercase", !item.first && "pt-5")}
    >
      {label} <span className="ml-1 font-normal normal-case">{item.group.issues.length}</span>
    </h2>
  );
}

interface RowProps {
  item: RowItem;
  path: string;
  onRestore: (id: string) => void;
  placement?: Placement;
}

const ArchiveRow = memo(function ArchiveRow({ item, path, onRestore, placement }: RowProps) {
  const t = useT();
  const { issue } = item;
  const restore = t("archive.restore", "Restore to the board");
  return (
    <li
      ref={placement?.measure as Ref<HTMLLIElement> | undefined}
      data-index={placement?.index}
      style={placed(placement)}
      // Only part of a long group may be drawn: each row tells its place in the whole group.
      aria-setsize={item.group.issues.length}
      aria-posinset={item.position}
      className={cn(
        "flex items-center gap-2 border-x border-t border-border bg-card px-3 py-2",
        item.first && "rounded-t-app",
        item.last && "rounded-b-app border-b",
      )}
      data-archived-id={issue.id}
    >
      <Link
        to="/issue"
        search={{ path, id: issue.id }}
        className="flex min-w-0 flex-1 items-center gap-2 text-sm hover:text-foreground"
      >
        <PriorityBadge priority={issue.priority} />
        <span className="font-mono text-[11px] text-muted-foreground" title={issue.id}>
          {shortId(issue.id)}
        </span>
        {issue.issue_type ? (
          <span className="rounded bg-muted px-1 text-[10px] text-muted-foreground">{issue.issue_type}</span>
        ) : null}
        <span className="min-w-0 flex-1 truncate text-muted-foreground line-through">{issue.title ?? ""}</span>
      </Link>
      <button
        type="button"
        data-no-drag
        title={restore}
        aria-label={restore}
        className="flex size-7 shrink-0 items-center justify-center rounded-md text-muted-foreground hover:bg-muted hover:text-foreground"
        onClick={() => onRestore(issue.id)}
      >
        <ArchiveRestore className="size-4" aria-hidden="true" />
      </button>
    </li>
  );
});

interface Section {
  group: ArchiveGroup;
  heading: { item: HeadingItem; placement?: Placement } | null;
  rows: { item: RowItem; placement?: Placement }[];
}

/** The drawn lines as one section per group, in page order. */
function sectionsOf(lines: { item: ArchiveItem; placement?: Placement }[]): Section[] {
  const sections: Section[] = [];
  for (const { item, placement } of lines) {
    let section = sections[sections.length - 1];
    if (section === undefined || section.group !== item.group) {
      section = { group: item.group, heading: null, rows: [] };
      sections.push(section);
    }
    if (item.kind === "heading") section.heading = { item, placement };
    else section.rows.push({ item, placement });
  }
  return sections;
}

interface ListProps {
  groups: readonly ArchiveGroup[];
  path: string;
  label: (group: ArchiveGroup) => string;
  onRestore: (id: string) => void;
  /** The page's scrolling body, which the windowed list follows. */
  scrollElement: HTMLElement | null;
}

function Sections({ sections, path, label, onRestore }: { sections: Section[] } & Omit<ListProps, "groups" | "scrollElement">) {
  return sections.map(({ group, heading, rows }) => (
    <section key={group.key} data-group={group.key}>
      {heading && <GroupHeading item={heading.item} label={label(group)} placement={heading.placement} />}
      <ul>
        {rows.map(({ item, placement }) => (
          <ArchiveRow key={item.key} item={item} path={path} onRestore={onRestore} placement={placement} />
        ))}
      </ul>
    </section>
  ));
}

function WindowedLines({ lines, scrollElement, ...rest }: { lines: ArchiveItems } & Omit<ListProps, "groups">) {
  const { items, indexByKey } = lines;
  // The line holding the focus stays drawn while it is scrolled away, so the focus stays on it.
  const focusedKey = useRef<string | null>(null);
  const rangeExtractor = useCallback(
    (range: Range) => {
      const focused = focusedKey.current === null ? null : (indexByKey.get(focusedKey.current) ?? null);
      return linesToDraw(defaultRangeExtractor(range), lines, focused);
    },
    [lines, indexByKey],
  );
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scrollElement,
    estimateSize: (index) => {
      const item = items[index]!;
      if (item.kind === "row") return ROW_ESTIMATE_PX;
      return item.first ? FIRST_HEADING_ESTIMATE_PX : HEADING_ESTIMATE_PX;
    },
    getItemKey: (index) => items[index]!.key,
    overscan: OVERSCAN,
    rangeExtractor,
    // The first render, before the body is measured, already draws a screenful.
    initialRect: { width: 0, height: typeof window === "undefined" ? 0 : window.innerHeight },
    // Scrolling redraws in the next render, not synchronously inside each scroll event.
    useFlushSync: false,
  });
  const onFocus = (event: FocusEvent<HTMLDivElement>) => {
    const line = (event.target as HTMLElement).closest<HTMLElement>("[data-index]");
    const index = line === null ? NaN : Number(line.dataset.index);
    focusedKey.current = items[index]?.key ?? null;
  };
  const onBlur = (event: FocusEvent<HTMLDivElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) focusedKey.current = null;
  };
  const drawn = virtualizer.getVirtualItems().map((line) => ({
    item: items[line.index]!,
    placement: { index: line.index, start: line.start, measure: virtualizer.measureElement },
  }));
  return (
    <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }} onFocus={onFocus} onBlur={onBlur}>
      <Sections sections={sectionsOf(drawn)} {...rest} />
    </div>
  );
}

/** The archive's groups, each a heading and a list of its rows, newest first. */
export function ArchiveList({ groups, scrollElement, ...rest }: ListProps) {
  const lines = useMemo(() => archiveItems(groups), [groups]);
  const cards = lines.items.length - groups.length;
  return (
    <div className="pb-5">
      {cards > WINDOWED_ABOVE ? (
        <WindowedLines lines={lines} scrollElement={scrollElement} {...rest} />
      ) : (
        <Sections sections={sectionsOf(lines.items.map((item) => ({ item })))} {...rest} />
      )}
    </div>
  );
}
