import { PriorityBadge } from "../../../components/badges";
import { cn } from "../../../lib/cn";
import { shortId } from "../../../lib/short-id";
import type { SearchEntry } from "../corpus";
import { highlightMatches } from "../highlight";

export function HighlightedText({ text, terms }: { text: string; terms: readonly string[] }) {
  return (
    <>
      {highlightMatches(text, terms).map((segment, i) =>
        segment.match ? (
          <mark key={i} className="rounded-[3px] bg-primary/15 font-medium text-inherit">
            {segment.text}
          </mark>
        ) : (
          <span key={i}>{segment.text}</span>
        ),
      )}
    </>
  );
}

/** One issue of the results: status dot, priority, short id, highlighted title, project. */
export function ResultRow({ entry, terms, showProject }: { entry: SearchEntry; terms: readonly string[]; showProject: boolean }) {
  const { issue } = entry;
  const closed = issue.status === "closed";
  const title = typeof issue.title === "string" ? issue.title : "";
  return (
    <>
      <span
        aria-hidden="true"
        className={cn("size-2.5 shrink-0 rounded-full", closed ? "bg-muted-foreground/40" : "bg-emerald-500")}
      />
      <PriorityBadge priority={issue.priority} />
      <span className="shrink-0 font-mono text-[11px] text-muted-foreground">{shortId(issue.id)}</span>
      <span className={cn("min-w-0 flex-1 truncate", closed && "text-muted-foreground line-through")}>
        <HighlightedText text={title} terms={terms} />
      </span>
      {showProject && <span className="shrink-0 text-[11px] text-muted-foreground">{entry.projectName}</span>}
    </>
  );
}
