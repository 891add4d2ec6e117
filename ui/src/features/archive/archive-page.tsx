import { Inbox } from "lucide-react";
import { useCallback, useMemo, useState } from "react";
import { ErrorBox } from "../../components/error-box";
import { ProjectBackLink } from "../../components/project-back-link";
import { useAppState } from "../../lib/api";
import { projectName } from "../../lib/project-name";
import { useT } from "../../lib/translate";
import { useProjectIssues, useSetArchivedIds } from "../issues";
import { ArchiveList } from "./archive-list";
import { archivedIssues, withoutArchived } from "./archived";
import { useGroupLabel } from "./group-label";
import { groupArchived } from "./grouping";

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
  const restore = useCallback(
    (id: string) => {
      setArchivedIds(withoutArchived(archivedIds ?? [], id)).catch(() => {});
    },
    [archivedIds, setArchivedIds],
  );
  const [body, setBody] = useState<HTMLDivElement | null>(null);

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
      <div ref={setBody} data-archive-scroll className="no-scrollbar min-h-0 flex-1 overflow-y-auto">
        {archived.length === 0 ? (
          <div className="flex flex-col items-center gap-3 rounded-app border border-border bg-card p-8 text-center text-sm text-muted-foreground">
            <Inbox width={28} height={28} aria-hidden="true" />
            {t("archive.empty", "Nothing archived yet. Archive the Done column from the board to tuck finished cards away here.")}
          </div>
        ) : (
          <ArchiveList groups={groups} path={path} label={label} onRestore={restore} scrollElement={body} />
        )}
      </div>
    </main>
  );
}
