import { Link } from "@tanstack/react-router";
import { AlertTriangle, ArrowLeft, Kanban, List, RefreshCw, RotateCcw } from "lucide-react";
import { Suspense, useCallback, useMemo, useState } from "react";
import { EpicArea } from "./components/epic-area";
import { FilterChips, FilterMenu } from "./components/filter-menu";
import { IssueList } from "./components/issue-list";
import { RefreshIndicator } from "./components/refresh-indicator";
import { useCloseReason } from "./components/close-reason-dialog";
import { useAppState } from "../../lib/api";
import { AgentLeaveGuard, AgentSessionProvider, AgentStub, LazyAgentSheet, useAgentSession } from "../agent-chat";
import { cn } from "../../lib/cn";
import { errorText } from "../../lib/error-text";
import { projectName } from "../../lib/project-name";
import { archivedCount, unarchivedIssues, withArchived } from "./page/derive";
import { acceptIssue, availablePriorities, availableTypes, NO_FILTER, type IssueFilter } from "./page/filters";
import { useIdleAfterDraw } from "../../lib/idle-after-draw";
import { useScrollEdgeMask } from "../../lib/scroll-edge";
import { useT } from "../../lib/translate";
import {
  effectiveBlockedIds,
  epicBlockers,
  useOptimisticStatuses,
  useProjectIssues,
  useSetArchivedIds,
  useSetBoardOrder,
  useStatusMutation,
} from "../issues";

type View = "board" | "list";

function ViewSwitch({ view, onChange }: { view: View; onChange: (view: View) => void }) {
  const t = useT();
  const options = [
    { value: "board" as const, label: t("project.view.board", "Board"), Icon: Kanban },
    { value: "list" as const, label: t("project.view.list", "List"), Icon: List },
  ];
  return (
    <div className="flex rounded-lg border border-border bg-card p-0.5">
      {options.map(({ value, label, Icon }) => (
        <button
          key={value}
          type="button"
          data-no-drag
          title={label}
          aria-pressed={view === value}
          className={cn(
            "inline-flex items-center gap-1.5 rounded-md px-2 py-1 text-xs font-medium",
            view === value ? "bg-accent text-primary" : "text-muted-foreground hover:text-foreground",
          )}
          onClick={() => onChange(value)}
        >
          <Icon className="size-3.5" aria-hidden="true" />
          <span className="hidden md:inline">{label}</span>
        </button>
      ))}
    </div>
  );
}

export function ProjectPage({ path }: { path: string }) {
  return (
    <AgentSessionProvider projectPath={path}>
      <ProjectBoardPage path={path} />
    </AgentSessionProvider>
  );
}

function ProjectBoardPage({ path }: { path: string }) {
  const t = useT();
  const [view, setView] = useState<View>("board");
  const [filter, setFilter] = useState<IssueFilter>(NO_FILTER);
  const [resetNonce, setResetNonce] = useState(0);

  const { data: appState } = useAppState();
  const query = useProjectIssues(path);
  const cache = query.data;
  const status = useStatusMutation(path);
  const setBoardOrder = useSetBoardOrder(path);
  const setArchivedIds = useSetArchivedIds(path);
  const { confirmClose, dialog } = useCloseReason();

  const unarchived = useMemo(() => unarchivedIssues(cache), [cache]);
  const visible = useOptimisticStatuses(path, unarchived);
  const archived = useMemo(() => archivedCount(cache), [cache]);
  const trackerBlocked = cache?.blocked_ids;
  const epicBlocking = useMemo(() => epicBlockers(visible, new Set(trackerBlocked ?? [])), [visible, trackerBlocked]);
  const blockedIds = useMemo(() => effectiveBlockedIds(trackerBlocked ?? [], epicBlocking), [trackerBlocked, epicBlocking]);
  const priorities = useMemo(() => availablePriorities(visible), [visible]);
  const types = useMemo(() => availableTypes(visible), [visible]);
  const accept = useMemo(() => acceptIssue(filter), [filter]);
  const filtered = useMemo(() => visible.filter(accept), [visible, accept]);
  const listFade = useScrollEdgeMask<HTMLDivElement>("vertical", [filtered.length, view]);

  const { mutateAsync } = status;
  const onMove = useCallback(
    (id: string, next: string, reason?: string) => mutateAsync({ id, status: next, reason: reason ?? null }),
    [mutateAsync],
  );
  const archivedIds = cache?.archived_ids;
  const onArchive = useCallback(
    (ids: string[]) => {
      setArchivedIds(withArchived(archivedIds ?? [], ids)).catch(() => {});
    },
    [setArchivedIds, archivedIds],
  );

  const name = projectName(appState, path);
  const order = cache?.order ?? null;
  // The chat sheet (closed at first) comes once the board or list is on screen, or at once when
  // the chat is opened before.
  const contentShown = query.isError || visible.length > 0 || !query.isFetching;
  const sheetOpen = useAgentSession().isOpen;
  const mountSheet = useIdleAfterDraw(contentShown) || sheetOpen;

  let body;
  if (query.isError) {
    body = (
      <div
        role="alert"
        className="flex items-start gap-2 rounded-app border border-red-500/40 bg-red-500/10 p-4 text-sm text-red-700 dark:text-red-400"
      >
        <AlertTriangle className="mt-0.5 size-4 shrink-0" aria-hidden="true" />
        <span className="break-words whitespace-pre-wrap">{errorText(query.error)}</span>
      </div>
    );
  } else if (visible.length === 0 && query.isFetching) {
    body = (
      <div className="flex items-center justify-center gap-2 rounded-app border border-border bg-card p-8 text-sm text-muted-foreground">
        <RefreshCw className="size-4 animate-spin" aria-hidden="true" />
        {t("project.loadingIssues", "Loading issues…")}
      </div>
    );
  } else if (view === "board") {
    body = (
      <EpicArea
        issues={visible}
        blockedIds={blockedIds}
        epicBlocking={epicBlocking}
        accept={accept}
        projectPath={path}
        onMove={onMove}
        order={order}
        onOrderChange={setBoardOrder}
        resetNonce={resetNonce}
        archivedCount={archived}
        onArchive={onArchive}
        confirmClose={confirmClose}
      />
    );
  } else {
    body = (
      <div className="flex min-h-0 flex-1 flex-col pt-3">
        <p className="mb-2 text-xs text-muted-foreground" data-issue-count>
          {t("project.issueCount", "{count, plural, one {# issue} other {# issues}}", { count: filtered.length })}
          {query.isFetching && <> · {t("project.refreshing", "refreshing…")}</>}
        </p>
        <div ref={listFade.ref} style={listFade.maskStyle} className="no-scrollbar min-h-0 flex-1 overflow-y-auto">
          <IssueList issues={filtered} blockedIds={blockedIds} projectPath={path} />
        </div>
      </div>
    );
  }

  return (
    <main
      data-page="project"
      className={cn(
        "mx-auto flex min-h-0 w-full flex-[1_1_0px] flex-col overflow-hidden px-6 pt-4 pb-4",
        view === "board" ? "max-w-[72rem]" : "max-w-[48rem]",
      )}
    >
      <Link
        to="/"
        data-no-drag
        className="mb-2 inline-flex w-fit items-center gap-1 text-xs text-muted-foreground hover:text-foreground"
      >
        <ArrowLeft className="size-3.5" aria-hidden="true" />
        {t("projects.title", "Projects")}
      </Link>
      <div className="flex items-center gap-3">
        <div className="flex min-w-0 flex-1 items-center gap-2">
          <h1 className="truncate text-2xl font-black">{name}</h1>
          <RefreshIndicator loading={query.isFetching} />
        </div>
        <div className="flex shrink-0 items-center gap-2">
          <ViewSwitch view={view} onChange={setView} />
          <FilterMenu filter={filter} onChange={setFilter} priorities={priorities} types={types} />
          {view === "board" && cache?.order != null && (
            <button
              type="button"
              data-no-drag
              title={t("project.resetOrder.hint", "Discard the manual board sorting and fall back to qn order")}
              className="inline-flex items-center gap-1.5 rounded-lg border border-border px-2.5 py-1.5 text-xs font-medium text-muted-foreground hover:text-foreground"
              onClick={() => setResetNonce((value) => value + 1)}
            >
              <RotateCcw className="size-3.5" aria-hidden="true" />
              <span className="hidden md:inline">{t("project.resetOrder", "Reset sorting")}</span>
            </button>
          )}
          <div className="min-w-56">
            <AgentStub />
          </div>
        </div>
      </div>
      <div className="mt-2">
        <FilterChips filter={filter} onChange={setFilter} />
      </div>
      {body}
      {dialog}
      {mountSheet && (
        <Suspense fallback={null}>
          <LazyAgentSheet projectName={name} projectPath={path} />
        </Suspense>
      )}
      <AgentLeaveGuard />
    </main>
  );
}
