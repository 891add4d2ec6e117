import { ChevronRight, LoaderCircle } from "lucide-react";
import { useState, type ReactNode } from "react";
import { PriorityBadge } from "../../components/badges";
import { usePrefersReducedMotion } from "../../lib/media-query";
import { shortId } from "../../lib/short-id";
import { errorText } from "../../lib/error-text";
import { useT } from "../../lib/translate";
import type { Issue } from "../../lib/types";
import { displayColumnOfIssue, useIssue } from "../issues";
import { ColumnBadge } from "./column-badge";
import type { IssueContext } from "./issue-context";
import type { IssueSummary } from "./related";

const UNFOLD_MS = 220;

const textOf = (value: unknown) => (typeof value === "string" && value !== "" ? value : null);

function LoadingLine() {
  const t = useT();
  return (
    <div className="flex items-center gap-2 py-2 pl-6 text-xs text-muted-foreground">
      <LoaderCircle className="size-3.5 animate-spin" aria-hidden="true" />
      {t("issue.loading", "Loading issue…")}
    </div>
  );
}

interface RelatedIssueRowProps extends IssueContext {
  summary: IssueSummary;
  /** The unfolded row's content: the related issue's own details, which list related rows in turn. */
  renderDetails: (issue: Issue) => ReactNode;
}

/** A related issue that unfolds in place to its own details, loading them on first unfold. */
export function RelatedIssueRow({ summary, renderDetails, ...context }: RelatedIssueRowProps) {
  const [open, setOpen] = useState(false);
  const [kept, setKept] = useState(false);
  const reducedMotion = usePrefersReducedMotion();
  const query = useIssue(context.projectPath, summary.id, { enabled: open });

  const shown = query.data ?? summary;
  const status = textOf(shown.status) ?? "open";
  const title = textOf(shown.title) ?? textOf(summary.title) ?? summary.id;
  const column = displayColumnOfIssue({ id: summary.id, status }, context.layout, context.blockedIds);

  const toggle = () => {
    setOpen((value) => !value);
    setKept(true);
  };

  let content = null;
  if (kept && query.data !== undefined) {
    content = <div className="ml-3 border-l border-border pb-2 pl-3">{renderDetails(query.data)}</div>;
  } else if (open && query.isError) {
    // Never loaded and failed: say why instead of loading for ever.
    content = (
      <p role="alert" className="py-2 pl-6 text-xs break-words text-red-700 dark:text-red-400">
        {errorText(query.error)}
      </p>
    );
  } else if (open) {
    content = <LoadingLine />;
  }

  const transition = reducedMotion ? "none" : `grid-template-rows ${UNFOLD_MS}ms ease-out, opacity ${UNFOLD_MS}ms ease-out`;
  return (
    <div data-related-id={summary.id}>
      <button
        type="button"
        data-no-drag
        aria-expanded={open}
        onClick={toggle}
        className="flex w-full min-w-0 items-center gap-2 rounded-lg px-2 py-1.5 text-left text-sm hover:bg-muted"
      >
        <ChevronRight
          className="size-3.5 shrink-0 text-muted-foreground transition-transform"
          style={{ transform: open ? "rotate(90deg)" : undefined }}
          aria-hidden="true"
        />
        {typeof shown.priority === "number" && <PriorityBadge priority={shown.priority} />}
        <span className="font-mono text-[11px] text-muted-foreground" title={summary.id}>
          {shortId(summary.id)}
        </span>
        <ColumnBadge column={column} />
        <span className="min-w-0 flex-1 truncate">{title}</span>
        {open && query.isFetching && (
          <LoaderCircle className="size-3.5 shrink-0 animate-spin text-muted-foreground" aria-hidden="true" />
        )}
      </button>
      <div
        aria-hidden={!open}
        inert={!open}
        style={{ display: "grid", gridTemplateRows: open ? "1fr" : "0fr", opacity: open ? 1 : 0, transition }}
      >
        <div className="min-h-0 overflow-hidden">{content}</div>
      </div>
    </div>
  );
}
