// One project's issues in the query cache: the issue list and single-issue queries, and every
// write that changes them. A project's cache lives in two places, its own query and its entry in
// the application state; each write here keeps both in step.
import { useMutation, useMutationState, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api, queryKeys, writeScopeId } from "../../../lib/api";
import { toBoardOrder } from "../model/layout";
import { useFocusRefreshTick } from "../../../lib/focus-refresh";
import { readPreference, writePreference } from "../../../lib/storage";
import type {
  AppState,
  BoardOrder,
  CreateIssueInput,
  Issue,
  IssueCache,
  IssueWriteResult,
  UpdateIssueInput,
} from "../../../lib/types";

// The back end is on this machine: its calls never wait for the network to come back.
const NETWORK_MODE = "always" as const;

export const mutationKeys = {
  create: (projectPath: string) => ["issue-create", projectPath] as const,
  update: (projectPath: string) => ["issue-update", projectPath] as const,
  status: (projectPath: string) => ["issue-status", projectPath] as const,
};

export interface QueryView<T> {
  data: T | undefined;
  isFetching: boolean;
  isError: boolean;
  /** The back end's error text (or whatever the call rejected with). */
  error: unknown;
  /** `data` is a stand-in from another cache until the query's own answer arrives. */
  isPlaceholder?: boolean;
}

// ---------------------------------------------------------------------------------------------
// Cache helpers

function appStateCacheOf(client: QueryClient, projectPath: string): IssueCache | undefined {
  return client.getQueryData<AppState>(queryKeys.appState)?.issues?.[projectPath];
}

/** Replaces the application state's cache for the project, when the state is loaded. */
function setAppStateCache(client: QueryClient, projectPath: string, cache: IssueCache): void {
  client.setQueryData<AppState>(queryKeys.appState, (state) =>
    state === undefined ? undefined : { ...state, issues: { ...state.issues, [projectPath]: cache } },
  );
}

/**
 * Changes both copies of a project's cache with the same function; a copy that does not exist is
 * left alone. The function must return a new value, never change its argument.
 */
function patchIssueCaches(client: QueryClient, projectPath: string, change: (cache: IssueCache) => IssueCache): void {
  client.setQueryData<IssueCache>(queryKeys.issues(projectPath), (cache) => (cache === undefined ? undefined : change(cache)));
  client.setQueryData<AppState>(queryKeys.appState, (state) => {
    const cache = state?.issues?.[projectPath];
    if (state === undefined || cache === undefined) return state;
    return { ...state, issues: { ...state.issues, [projectPath]: change(cache) } };
  });
}

/**
 * The long form of an issue put in place of its list form. The list copy keeps its own dependency
 * edges: the long form lists dependencies as issue summaries, without the edge fields the board's
 * blocker chips and epic blocking read.
 */
function withLongForm(listed: Issue, issue: Issue): Issue {
  const merged: Issue = { ...issue };
  if ("dependencies" in listed) merged.dependencies = listed.dependencies;
  else delete merged.dependencies;
  return merged;
}

function replaceIssue(cache: IssueCache, issue: Issue): IssueCache {
  if (!cache.issues.some((entry) => entry.id === issue.id)) return cache;
  return {
    ...cache,
    issues: cache.issues.map((entry) => (entry.id === issue.id ? withLongForm(entry, issue) : entry)),
  };
}

function withStatus(cache: IssueCache, id: string, status: string): IssueCache {
  if (!cache.issues.some((entry) => entry.id === id)) return cache;
  return {
    ...cache,
    issues: cache.issues.map((entry) => (entry.id === id ? { ...entry, status } : entry)),
  };
}

/** Stores a project's cache as its issue query data and, when loaded, in the application state. */
export function writeIssueCache(client: QueryClient, projectPath: string, cache: IssueCache): void {
  client.setQueryData(queryKeys.issues(projectPath), cache);
  setAppStateCache(client, projectPath, cache);
}

/** Reloads a query on every change of the focus tick after the first render. */
function useReloadOnFocusTick(reload: () => unknown, enabled: boolean): void {
  const tick = useFocusRefreshTick();
  const seen = useRef(tick);
  useEffect(() => {
    if (seen.current === tick) return;
    seen.current = tick;
    if (enabled) void reload();
  }, [tick, enabled, reload]);
}

// ---------------------------------------------------------------------------------------------
// Queries

function issueListQuery(client: QueryClient, projectPath: string) {
  return {
    queryKey: queryKeys.issues(projectPath),
    queryFn: async () => {
      const cache = await api.listIssues(projectPath);
      setAppStateCache(client, projectPath, cache);
      return cache;
    },
    networkMode: NETWORK_MODE,
  };
}

/**
 * The project's issue cache, refreshed from the tracker; drawn from the last stored cache meanwhile,
 * and still from that cache when the refresh fails before the query has an answer of its own.
 */
export function useProjectIssues(projectPath: string): QueryView<IssueCache> {
  const client = useQueryClient();
  // The list is asked for in the first render: a query's own fetch starts only once the page has
  // mounted. The query then joins the call under way (or finds the answer still fresh).
  useState(() => client.prefetchQuery(issueListQuery(client, projectPath)));
  const query = useQuery<IssueCache, unknown>({
    ...issueListQuery(client, projectPath),
    placeholderData: () => appStateCacheOf(client, projectPath),
  });
  // A placeholder lasts only while the first fetch runs: once it fails, the query holds no data.
  // The stored cache the page was drawn from is then what the page goes on showing. This only
  // reads the application state (the pages load it), it never asks for it.
  const stored = useQuery({
    queryKey: queryKeys.appState,
    queryFn: api.getAppState,
    select: (state: AppState) => state.issues?.[projectPath],
    enabled: false,
  });
  const data = query.data ?? (query.isError ? stored.data : undefined);
  useReloadOnFocusTick(query.refetch, true);
  return { data, isFetching: query.isFetching, isError: query.isError, error: query.error };
}

/** One issue in its long form; meanwhile the list form from the project's cache. */
export function useIssue(projectPath: string, id: string, options: { enabled?: boolean } = {}): QueryView<Issue> {
  const enabled = options.enabled ?? true;
  const client = useQueryClient();
  const query = useQuery<Issue, unknown>({
    queryKey: queryKeys.issue(projectPath, id),
    queryFn: async () => {
      const issue = await api.getIssue(projectPath, id);
      patchIssueCaches(client, projectPath, (cache) => replaceIssue(cache, issue));
      return issue;
    },
    placeholderData: () => {
      const find = (cache: IssueCache | undefined) => cache?.issues.find((entry) => entry.id === id);
      return find(client.getQueryData<IssueCache>(queryKeys.issues(projectPath))) ?? find(appStateCacheOf(client, projectPath));
    },
    enabled,
    networkMode: NETWORK_MODE,
  });
  useReloadOnFocusTick(query.refetch, enabled);
  return {
    data: query.data,
    isFetching: query.isFetching,
    isError: query.isError,
    error: query.error,
    isPlaceholder: query.isPlaceholderData,
  };
}

// ---------------------------------------------------------------------------------------------
// Issue writes, one at a time per project

export function useCreateIssue(projectPath: string) {
  const client = useQueryClient();
  return useMutation<IssueWriteResult, unknown, CreateIssueInput>({
    mutationKey: mutationKeys.create(projectPath),
    scope: { id: writeScopeId(projectPath) },
    networkMode: NETWORK_MODE,
    mutationFn: (input) => api.createIssue(projectPath, input),
    onSuccess: (result) => writeIssueCache(client, projectPath, result.cache),
  });
}

export function useUpdateIssue(projectPath: string) {
  const client = useQueryClient();
  return useMutation<IssueWriteResult, unknown, UpdateIssueInput>({
    mutationKey: mutationKeys.update(projectPath),
    scope: { id: writeScopeId(projectPath) },
    networkMode: NETWORK_MODE,
    mutationFn: (input) => api.updateIssue(projectPath, input),
    onSuccess: (result) => {
      writeIssueCache(client, projectPath, result.cache);
      const updated = result.cache.issues.find((entry) => entry.id === result.id);
      if (updated !== undefined) client.setQueryData(queryKeys.issue(projectPath, result.id), updated);
    },
  });
}

export interface StatusChange {
  id: string;
  status: string;
  reason?: string | null;
}

interface StatusRollback {
  issues: IssueCache | undefined;
  appState: AppState | undefined;
}

/**
 * Changes an issue's status. Both cached copies show the new status at once (also while the call
 * waits behind earlier writes of the project); a failure puts back what they held before.
 */
export function useStatusMutation(projectPath: string) {
  const client = useQueryClient();
  return useMutation<IssueCache, unknown, StatusChange, StatusRollback>({
    mutationKey: mutationKeys.status(projectPath),
    scope: { id: writeScopeId(projectPath) },
    networkMode: NETWORK_MODE,
    onMutate: async ({ id, status }) => {
      // A refresh that started before the change must not land after the patch.
      await client.cancelQueries({ queryKey: queryKeys.issues(projectPath), exact: true });
      const rollback: StatusRollback = {
        issues: client.getQueryData<IssueCache>(queryKeys.issues(projectPath)),
        appState: client.getQueryData<AppState>(queryKeys.appState),
      };
      patchIssueCaches(client, projectPath, (cache) => withStatus(cache, id, status));
      return rollback;
    },
    mutationFn: ({ id, status, reason }) => api.updateIssueStatus(projectPath, id, status, reason ?? null),
    onSuccess: (cache) => writeIssueCache(client, projectPath, cache),
    onError: (_error, _change, rollback) => {
      if (rollback?.issues !== undefined) client.setQueryData(queryKeys.issues(projectPath), rollback.issues);
      if (rollback?.appState !== undefined) client.setQueryData(queryKeys.appState, rollback.appState);
    },
  });
}

/**
 * The issue list with the statuses of the project's unanswered status changes laid over it, so a
 * card keeps its new status until its own write is answered, even when an earlier write's refresh
 * replaced the cache in between.
 */
export function useOptimisticStatuses<T extends Issue>(projectPath: string, issues: T[]): T[] {
  const pending = useMutationState<[string, string] | null>({
    filters: { mutationKey: mutationKeys.status(projectPath), exact: true, status: "pending" },
    select: (mutation) => {
      const change = mutation.state.variables as StatusChange | undefined;
      return change === undefined ? null : [change.id, change.status];
    },
  });
  const signature = JSON.stringify(pending.filter((pair) => pair !== null));
  return useMemo(() => {
    const pairs = JSON.parse(signature) as [string, string][];
    if (pairs.length === 0) return issues;
    // Later changes of one issue override earlier ones.
    const statusById = new Map(pairs);
    return issues.map((issue) => {
      const status = statusById.get(issue.id);
      return status === undefined ? issue : { ...issue, status };
    });
  }, [issues, signature]);
}

// ---------------------------------------------------------------------------------------------
// Board state the interface owns; plain calls outside the write scope

/**
 * Writes the main board's layout: both cached copies take it at once, then the call goes out. No
 * roll-back here: a caller that needs one writes the old layout again, which may be null (nothing
 * stored; the back end keeps the value as it comes).
 */
export function useSetBoardOrder(projectPath: string): (order: BoardOrder | null) => Promise<null> {
  const client = useQueryClient();
  return useCallback(
    (order: BoardOrder | null) => {
      patchIssueCaches(client, projectPath, (cache) => ({ ...cache, order }));
      return api.setBoardOrder(projectPath, order as BoardOrder);
    },
    [client, projectPath],
  );
}

/** Writes the complete list of archived ids, the same way as the board layout. */
export function useSetArchivedIds(projectPath: string): (ids: string[]) => Promise<null> {
  const client = useQueryClient();
  return useCallback(
    (ids: string[]) => {
      patchIssueCaches(client, projectPath, (cache) => ({ ...cache, archived_ids: ids }));
      return api.setArchivedIds(projectPath, ids);
    },
    [client, projectPath],
  );
}

// ---------------------------------------------------------------------------------------------
// Epic sub-board layouts in local storage

export const EPIC_ORDER_EVENT = "quarn:epic-order";

export interface EpicOrderDetail {
  projectPath: string;
  epicId: string;
  order: BoardOrder;
}

export function epicOrderKey(projectPath: string, epicId: string): string {
  return `quarn.board.order::${projectPath}::${epicId}`;
}

/** The stored sub-board layout; null when nothing readable is stored. */
export function readEpicOrder(projectPath: string, epicId: string): BoardOrder | null {
  const text = readPreference(epicOrderKey(projectPath, epicId));
  if (text === null) return null;
  try {
    return toBoardOrder(JSON.parse(text));
  } catch {
    return null;
  }
}

/** Stores a sub-board layout and tells every mounted sub-board of that epic. */
export function writeEpicOrder(projectPath: string, epicId: string, order: BoardOrder): void {
  writePreference(epicOrderKey(projectPath, epicId), JSON.stringify(order));
  const detail: EpicOrderDetail = { projectPath, epicId, order };
  window.dispatchEvent(new CustomEvent(EPIC_ORDER_EVENT, { detail }));
}

/**
 * A sub-board's layout: read once on mount (sub-boards are keyed by project and epic), replaced
 * by layouts written for the same epic elsewhere. `commit` stores without announcing, and never
 * fails from the board's point of view.
 */
export function useEpicOrder(projectPath: string, epicId: string) {
  const [order, setOrder] = useState<BoardOrder | null>(() => readEpicOrder(projectPath, epicId));

  useEffect(() => {
    const onOrder = (event: Event) => {
      const detail = (event as CustomEvent<Partial<EpicOrderDetail> | null>).detail;
      if (detail?.projectPath !== projectPath || detail.epicId !== epicId) return;
      const next = toBoardOrder(detail.order);
      if (next !== null) setOrder(next);
    };
    window.addEventListener(EPIC_ORDER_EVENT, onOrder);
    return () => window.removeEventListener(EPIC_ORDER_EVENT, onOrder);
  }, [projectPath, epicId]);

  const commit = useCallback(
    (next: BoardOrder): Promise<void> => {
      setOrder(next);
      writePreference(epicOrderKey(projectPath, epicId), JSON.stringify(next));
      return Promise.resolve();
    },
    [projectPath, epicId],
  );

  return { order, commit };
}
