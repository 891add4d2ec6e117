import { Link } from "@tanstack/react-router";
import { cn } from "../../../lib/cn";
import { listState, STATE_DOT_CLASS, type ListState } from "../page/derive";
import { shortId } from "../../../lib/short-id";
import { useT } from "../../../lib/translate";
import type { Issue } from "../../../lib/types";
import { PriorityBadge } from "../../../components/badges";

function useStateLabels(): Record<ListState, string> {
  const t = useT();
  return {
    closed: t("issue.state.closed", "Closed"),
    blocked: t("issue.state.blocked", "Blocked — waiting on open dependencies"),
    ready: t("issue.state.ready", "Ready to work"),
  };
}

/** The list view: one row per issue in the tracker's order. */
export function IssueList({
  issues,
  blockedIds,
  projectPath,
}: {
  issues: Issue[];
  blockedIds: ReadonlySet<string>;
  projectPath: string;
}) {
  const t = useT();
  const labels = useStateLabels();
  if (issues.length === 0) {
    return (
      <div className="rounded-app border border-border bg-card p-6 text-center text-sm text-muted-foreground">
        {t("issues.empty", "No issues found.")}
      </div>
    );
  }
  return (
    <ul className="flex flex-col gap-1">
      {issues.map((issue) => {
        const state = listState(issue, blockedIds);
        const closed = issue.status === "closed";
        return (
          <li key={issue.id}>
            <Link
              to="/issue"
              search={{ path: projectPath, id: issue.id }}
              className="flex items-center gap-2 rounded-lg border border-border bg-card px-3 py-2 text-sm hover:bg-muted"
            >
              <span
                role="img"
                title={labels[state]}
                aria-label={labels[state]}
                data-state={state}
                className={cn("size-2.5 shrink-0 rounded-full", STATE_DOT_CLASS[state])}
              />
              <PriorityBadge priority={issue.priority} />
              <span className="font-mono text-[11px] text-muted-foreground" title={issue.id}>
                {shortId(issue.id)}
              </span>
              {issue.issue_type ? (
                <span className="rounded bg-muted px-1 text-[10px] text-muted-foreground">{issue.issue_type}</span>
              ) : null}
              <span className={cn("min-w-0 flex-1 truncate", closed && "text-muted-foreground line-through")}>{issue.title}</span>
            </Link>
          </li>
        );
      })}
    </ul>
  );
}
