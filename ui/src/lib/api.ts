// The call layer: one operation per back-end command. Each builds the command's argument object
// (keys in a fixed order, absent optional values sent as null where the command takes them) and
// returns the command's answer, checked where the interface reads it (./wire); a failure rejects
// with the command's error string.
import { useQuery } from "@tanstack/react-query";
import { invoke, pickFolder } from "./platform";
import { checkedAnswer, wire } from "./wire";
import type { AgentSession, AgentSessionMap, BoardOrder, CreateIssueInput, UpdateIssueInput } from "./types";

/** What a writer last stored for a scope: the revision it gave that save and its number of messages. */
export interface StoredSessionBase {
  messageCount: number;
  revision: string;
}

/** Part of the back end's refusal of a tail save whose base it does not hold. */
export const STALE_SESSION_BASE = "the stored session is not the one this save builds on";

/** Runs `cmd` and checks its answer before anyone reads it. */
function ask<T>(cmd: string, args: Record<string, unknown>, check: (value: unknown, at: string) => T): Promise<T> {
  return checkedAnswer(cmd, invoke<unknown>(cmd, args), check);
}

export const api = {
  getAppState: () => ask("get_app_state", {}, wire.appState),
  getHomeDir: () => ask("get_home_dir", {}, wire.text),
  setDevRoot: (path: string) => ask("set_dev_root", { path }, wire.appState),
  scanProjects: () => ask("scan_projects", {}, wire.appState),
  listIssues: (projectPath: string) => ask("list_issues", { projectPath }, wire.issueCache),
  getIssue: (projectPath: string, id: string) => ask("get_issue", { projectPath, id }, wire.issue),
  semanticSearch: (query: string, topK?: number | null, projectFilter?: string | null) =>
    ask(
      "semantic_search",
      {
        query,
        topK: topK ?? null,
        projectFilter: projectFilter ?? null,
      },
      wire.scoredIds,
    ),
  updateIssueStatus: (projectPath: string, id: string, status: string, reason?: string | null) =>
    ask("update_issue_status", { projectPath, id, status, reason: reason ?? null }, wire.issueCache),
  createIssue: (projectPath: string, input: CreateIssueInput) =>
    ask("create_issue", { projectPath, input }, wire.issueWriteResult),
  updateIssue: (projectPath: string, input: UpdateIssueInput) =>
    ask("update_issue", { projectPath, input }, wire.issueWriteResult),
  setBoardOrder: (projectPath: string, order: BoardOrder) => invoke<null>("set_board_order", { projectPath, order }),
  setArchivedIds: (projectPath: string, ids: string[]) => invoke<null>("set_archived_ids", { projectPath, ids }),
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
    ask("list_archived_agent_sessions", { scopeKey }, wire.archivedSessionSummaries),
  loadArchivedAgentSession: (uid: string) => invoke<AgentSession | null>("load_archived_agent_session", { uid }),
  deleteArchivedAgentSession: (uid: string) => invoke<null>("delete_archived_agent_session", { uid }),
  ignoreProject: (path: string) => ask("ignore_project", { path }, wire.appState),
  unignoreProject: (path: string) => ask("unignore_project", { path }, wire.appState),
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
