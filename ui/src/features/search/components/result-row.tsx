import { Fragment, memo } from "react";
import { PriorityBadge } from "../../../components/badges";
import { shortId } from "../../../lib/short-id";
import type { SearchEntry } from "../corpus";
import { highlightMatches } from "../highlight";

const MARK_CLASS = "rounded-[3px] bg-primary/15 font-medium text-inherit";

// The unmatched parts are bare text: every element of the up to 50 rows costs the browser a style
// and a layout object each time the rows change, and a plain span between the marks adds nothing.
export const HighlightedText = memo(function HighlightedText({ text, terms }: { text: string; terms: readonly string[] }) {
  return (
    <>
      {highlightMatches(text, terms).map((segment, i) =>
        segment.match ? (
          <mark key={i} className={MARK_CLASS}>
            {segment.text}
          </mark>
        ) : (
          <Fragment key={i}>{segment.text}</Fragment>
        ),
      )}
    </>
  );
});

const DOT_OPEN = "size-2.5 shrink-0 rounded-full bg-emerald-500";
const DOT_CLOSED = "size-2.5 shrink-0 rounded-full bg-muted-foreground/40";
const TITLE_OPEN = "min-w-0 flex-1 truncate";
const TITLE_CLOSED = "min-w-0 flex-1 truncate text-muted-foreground line-through";

/** One issue of the results: status dot, priority, short id, highlighted title, project. */
export const ResultRow = memo(function ResultRow({
  entry,
  terms,
  showProject,
}: {
  entry: SearchEntry;
  terms: readonly string[];
  showProject: boolean;
}) {
  const { issue } = entry;
  const closed = issue.status === "closed";
  const title = issue.title ?? "";
  return (
    <>
      <span aria-hidden="true" className={closed ? DOT_CLOSED : DOT_OPEN} />
      <PriorityBadge priority={issue.priority} />
      <span className="shrink-0 font-mono text-[11px] text-muted-foreground">{shortId(issue.id)}</span>
      <span className={closed ? TITLE_CLOSED : TITLE_OPEN}>
        <HighlightedText text={title} terms={terms} />
      </span>
      {showProject && <span className="shrink-0 text-[11px] text-muted-foreground">{entry.projectName}</span>}
    </>
  );
});
