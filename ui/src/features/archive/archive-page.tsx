import { Link } from "@tanstack/react-router";
import { ArchiveRestore, Inbox } from "lucide-react";
import { useMemo } from "react";
import { PriorityBadge } from "../../components/badges";
import { ErrorBox } from "../../components/error-box";
import { ProjectBackLink } from "../../components/project-back-link";
import { useAppState } from "../../lib/api";
import { shortId } from "../../lib/short-id";
import { useT } from "../../lib/translate";
import type { Issue } from "../../lib/types";
import { useProjectIssues, useSetArchivedIds } from "../board";
import { projectName } from "../issue";
import { archivedIssues, withoutArchived } from "./archived";
import { useGroupLabel } from "./group-label";
import { groupArchived } from "./grouping";

function ArchiveRow({ issue, path, onRestore }: { issue: Issue; path: string; onRestore: (id: string) => void }) {
  const t = useT();
  const restore = t("archive.restore", "Restore to the board");
  return (
    <li className="flex items-center gap-2 px-3 py-2" data-archived-id={issue.id}>
      <Link
        to="/issue"
        search={{ path, id: issue.id }}
        className="flex min-w-0 flex-1 items-center gap-2 text-sm hover:text-foreground"
      >
        <PriorityBadge priority={issue.priority} />
        <span className="font-mono text-[11px] text-muted-foreground" title={issue.id}>
          {shortId(issue.id)}
        </span>
        {typeof issue.issue_type === "string" && issue.issue_type !== "" && (
          <span className="rounded bg-muted px-1 text-[10px] text-muted-foreground">{issue.issue_type}</span>
        )}
        <span className="min-w-0 flex-1 truncate text-muted-foreground line-through">
          {typeof issue.title === "string" ? issue.title : ""}
        </span>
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
}

export function ArchivePage({ path }: { path: string }) {
  const t = useT();
  const { data: appState } = useAppState();
  // A failed refresh leaves the list as the cache holds it, with the error above it.
  const { data: cache, isError, error } = useProjectIssues(path);
  const setArchivedIds = useSetArchivedIds(path);
  const label = useGroupLabel();

  const archived = useMemo(() => archivedIssues(cache), [cache]);
  const groups = useMemo(() => groupArchived(archived, new Date()), [archived]);
  const archivedIds = cache?.archived_ids;
  const restore = (id: string) => {
    setArchivedIds(withoutArchived(archivedIds ?? [], id)).catch(() => {});
  };

  return (
    <main
      data-page="archive"
      className="mx-auto flex min-h-0 w-full max-w-[48rem] flex-[1_1_0px] flex-col overflow-hidden px-6 pt-4 pb-4"
    >
      <ProjectBackLink path={path} name={projectName(appState, path)} />
      <h1 className="text-2xl font-black">{t("archive.title", "Archive")}</h1>
      <p className="mb-3 text-xs text-muted-foreground" data-archive-count>
        {t("archive.count", "{count, plural, =0 {No archived cards} one {# archived card} other {# archived cards}}", {
          count: archived.length,
        })}
      </p>
      {isError && <ErrorBox error={error} className="mb-3 p-3 text-xs" />}
      <div className="no-scrollbar min-h-0 flex-1 overflow-y-auto">
        {archived.length === 0 ? (
          <div className="flex flex-col items-center gap-3 rounded-app border border-border bg-card p-8 text-center text-sm text-muted-foreground">
            <Inbox width={28} height={28} aria-hidden="true" />
            {t(
              "archive.empty",
              "Nothing archived yet. Archive the Done column from the board to tuck finished cards away here.",
            )}
          </div>
        ) : (
          groups.map((group) => (
            <section key={group.key} className="mb-5" data-group={group.key}>
              <h2 className="mb-1.5 text-[11px] font-semibold tracking-wide text-muted-foreground uppercase">
                {label(group)} <span className="ml-1 font-normal normal-case">{group.issues.length}</span>
              </h2>
              <ul className="divide-y divide-border rounded-app border border-border bg-card">
                {group.issues.map((issue, index) => (
                  <ArchiveRow key={`${issue.id}:${index}`} issue={issue} path={path} onRestore={restore} />
                ))}
              </ul>
            </section>
          ))
        )}
      </div>
    </main>
  );
}
