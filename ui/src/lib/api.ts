// The call layer: one operation per back-end command. Each builds the command's argument object
// (keys in a fixed order, absent optional values sent as null where the command takes them) and
// returns the command's answer untouched; a failure rejects with the command's error string.
import { useQuery } from "@tanstack/react-query";
import { invoke, pickFolder } from "./platform";
import type {
  AgentSession,
  AgentSessionMap,
  AppState,
  ArchivedSessionSummary,
  BoardOrder,
  CreateIssueInput,
  Issue,
  IssueCache,
  IssueWriteResult,
  ScoredId,
  UpdateIssueInput,
} from "./types";

/** What a writer last stored for a scope: the revision it gave that save and its number of messages. */
export interface StoredSessionBase {
  messageCount: number;
  revision: string;
}

/** Part of the back end's refusal of a tail save whose base it does not hold. */
export const STALE_SESSION_BASE = "the stored session is not the one this save builds on";

export const api = {
  getAppState: () => invoke<AppState>("get_app_state", {}),
  getHomeDir: () => invoke<string>("get_home_dir", {}),
  setDevRoot: (path: string) => invoke<AppState>("set_dev_root", { path }),
  scanProjects: () => invoke<AppState>("scan_projects", {}),
  listIssues: (projectPath: string) => invoke<IssueCache>("list_issues", { projectPath }),
  getIssue: (projectPath: string, id: string) => invoke<Issue>("get_issue", { projectPath, id }),
  semanticSearch: (query: string, topK?: number | null, projectFilter?: string | null) =>
    invoke<ScoredId[]>("semantic_search", {
      query,
      topK: topK ?? null,
      projectFilter: projectFilter ?? null,
    }),
  updateIssueStatus: (projectPath: string, id: string, status: string, reason?: string | null) =>
    invoke<IssueCache>("update_issue_status", { projectPath, id, status, reason: reason ?? null }),
  createIssue: (projectPath: string, input: CreateIssueInput) =>
    invoke<IssueWriteResult>("create_issue", { projectPath, input }),
  updateIssue: (projectPath: string, input: UpdateIssueInput) =>
    invoke<IssueWriteResult>("update_issue", { projectPath, input }),
  setBoardOrder: (projectPath: string, order: BoardOrder) =>
    invoke<null>("set_board_order", { projectPath, order }),
  setArchivedIds: (projectPath: string, ids: string[]) =>
    invoke<null>("set_archived_ids", { projectPath, ids }),
  loadAllAgentSessions: () => invoke<AgentSessionMap>("load_all_agent_sessions", {}),
  /** `revision` names this save, so that a later tail save can name it as its base. */
  saveAgentSession: (scopeKey: string, session: AgentSession, revision?: string) =>
    invoke<null>("save_agent_session", revision === undefined ? { scopeKey, session } : { scopeKey, session, revision }),
  /**
   * Stores `session.messages` from position `keep` on, over the stored session `base`; refused with
   * a text holding `STALE_SESSION_BASE` when the database no longer holds that base.
   */
  saveAgentSessionTail: (scopeKey: string, base: StoredSessionBase, keep: number, session: AgentSession, revision: string) =>
    invoke<null>("save_agent_session", { scopeKey, base, keep, revision, session }),
  clearAgentSession: (scopeKey: string) => invoke<null>("clear_agent_session", { scopeKey }),
  archiveAgentSession: (uid: string, scopeKey: string, title: string | null, session: AgentSession) =>
    invoke<null>("archive_agent_session", { uid, scopeKey, title, session }),
  listArchivedAgentSessions: (scopeKey: string) =>
    invoke<ArchivedSessionSummary[]>("list_archived_agent_sessions", { scopeKey }),
  loadArchivedAgentSession: (uid: string) =>
    invoke<AgentSession | null>("load_archived_agent_session", { uid }),
  deleteArchivedAgentSession: (uid: string) => invoke<null>("delete_archived_agent_session", { uid }),
  ignoreProject: (path: string) => invoke<AppState>("ignore_project", { path }),
  unignoreProject: (path: string) => invoke<AppState>("unignore_project", { path }),
};

/** Opens the native folder picker; the chosen directory, or null when cancelled. */
export async function pickDirectory(defaultPath?: string | null): Promise<string | null> {
  const chosen: unknown = await pickFolder(defaultPath ? defaultPath : null);
  return typeof chosen === "string" ? chosen : null;
}

export const queryKeys = {
  appState: ["app-state"] as const,
  issues: (projectPath: string) => ["issues", projectPath] as const,
  issue: (projectPath: string, id: string) => ["issue", projectPath, id] as const,
  agentSessions: ["agent-sessions"] as const,
  agentArchive: (scopeKey: string) => ["agent-archive", scopeKey] as const,
  semanticSearch: (query: string, topK: number | null, projectFilter: string | null) =>
    ["semantic-search", query, topK, projectFilter] as const,
};

/** Mutations that carry the same scope id run one after another; one id per project. */
export function writeScopeId(projectPath: string): string {
  return `qn-write:${projectPath}`;
}

export function useAppState() {
  return useQuery({ queryKey: queryKeys.appState, queryFn: api.getAppState });
}
