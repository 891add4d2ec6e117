import { AlertTriangle, LoaderCircle, RefreshCw } from "lucide-react";
import { useMemo } from "react";
import { PriorityBadge } from "../../components/badges";
import { ProjectBackLink } from "../../components/project-back-link";
import { CopyButton } from "../../components/copy-button";
import { ErrorBox } from "../../components/error-box";
import { useAppState } from "../../lib/api";
import { AgentLeaveGuard, AgentSessionProvider, AgentSheet, AgentStub } from "../agent-chat";
import { cn } from "../../lib/cn";
import { useScrollEdgeMask } from "../../lib/scroll-edge";
import { shortId } from "../../lib/short-id";
import { errorText } from "../../lib/error-text";
import { projectName } from "../../lib/project-name";
import { useT } from "../../lib/translate";
import type { Issue } from "../../lib/types";
import { displayColumnOfIssue, effectiveBlockedIds, epicBlockers, useIssue, useProjectIssues } from "../issues";
import { ColumnBadge } from "./column-badge";
import type { IssueContext } from "./issue-context";
import { IssueDetails } from "./issue-details";
import { allIssuesOf } from "./related";

const FADE_PX = 56;

function IssueHeader({ issue, loading, context }: { issue: Issue; loading: boolean; context: IssueContext }) {
  const column = displayColumnOfIssue(issue, context.layout, context.blockedIds);
  return (
    <div className="flex flex-wrap items-center gap-2">
      <span className="font-mono text-xs text-muted-foreground" title={issue.id} data-short-id>
        {shortId(issue.id)}
      </span>
      <CopyButton getText={() => issue.id} className="size-5 border-transparent" />
      <ColumnBadge column={column} />
      <PriorityBadge priority={issue.priority} />
      {issue.issue_type ? (
        <span className="rounded bg-muted px-1 text-[10px] text-muted-foreground">{issue.issue_type}</span>
      ) : null}
      <RefreshCw
        aria-hidden="true"
        data-loading={loading ? "true" : "false"}
        width={14}
        height={14}
        className={cn(
          "ml-auto shrink-0 text-muted-foreground transition-opacity duration-300",
          loading ? "animate-spin opacity-100" : "opacity-0",
        )}
      />
    </div>
  );
}

/** One issue in full: its place on the board, people and dates, sections and related issues. */
export function IssuePage({ path, id }: { path: string; id: string }) {
  const t = useT();
  const { data: appState } = useAppState();
  const project = useProjectIssues(path);
  const single = useIssue(path, id);

  const cache = project.data;
  const issues = useMemo(() => allIssuesOf(cache), [cache]);
  const trackerBlocked = cache?.blocked_ids;
  const blockedIds = useMemo(() => {
    const tracker = trackerBlocked ?? [];
    return effectiveBlockedIds(tracker, epicBlockers(issues, new Set(tracker)));
  }, [issues, trackerBlocked]);
  const layout = cache?.order ?? null;
  const context = useMemo<IssueContext>(
    () => ({ projectPath: path, issues, layout, blockedIds }),
    [path, issues, layout, blockedIds],
  );
  const issue = single.data;
  const name = projectName(appState, path);
  const fade = useScrollEdgeMask<HTMLDivElement>("vertical", [issue, issues.length], FADE_PX);

  let body;
  if (single.isError) {
    body = (
      <div
        role="alert"
        className="flex items-start gap-2 rounded-app border border-red-500/40 bg-red-500/10 p-4 text-sm text-red-700 dark:text-red-400"
      >
        <AlertTriangle className="mt-0.5 size-4 shrink-0" aria-hidden="true" />
        <span className="break-words whitespace-pre-wrap">{errorText(single.error)}</span>
      </div>
    );
  } else if (issue !== undefined) {
    body = (
      <article>
        {/* The project's list failed to refresh: the badge and the children show the cache as it was. */}
        {project.isError && <ErrorBox error={project.error} className="mb-3 p-3 text-xs" />}
        <IssueHeader issue={issue} loading={single.isFetching} context={context} />
        <h1 className="mt-2 text-2xl font-black break-words">{issue.title ?? ""}</h1>
        <div className="mt-3">
          <AgentStub />
        </div>
        <IssueDetails issue={issue} {...context} />
      </article>
    );
  } else {
    body = (
      <div className="flex items-center justify-center gap-2 rounded-app border border-border bg-card p-8 text-sm text-muted-foreground">
        <LoaderCircle className="size-4 animate-spin" aria-hidden="true" />
        {t("issue.loading", "Loading issue…")}
      </div>
    );
  }

  // The chat of this issue's scope; its context text is built from the issue once its own long
  // form has loaded. The list copy shown meanwhile lacks the sections, so a sidecar started before
  // then gets no context rather than a partial one.
  const contextIssue = issue !== undefined && !single.isPlaceholder ? issue : null;
  return (
    <AgentSessionProvider projectPath={path} issueId={id} issue={contextIssue}>
      <main
        data-page="issue"
        className="mx-auto flex min-h-0 w-full max-w-[48rem] flex-[1_1_0px] flex-col overflow-hidden px-6 pt-4 pb-4"
      >
        <ProjectBackLink path={path} name={name} />
        <div ref={fade.ref} style={fade.maskStyle} className="no-scrollbar min-h-0 flex-1 overflow-y-auto pb-6">
          {body}
        </div>
        <AgentSheet projectName={name} projectPath={path} />
        <AgentLeaveGuard />
      </main>
    </AgentSessionProvider>
  );
}
