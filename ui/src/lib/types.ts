// Records exchanged with the back end. Issue objects are the tracker's own and are read loosely.

export interface Project {
  name: string;
  path: string;
}

export interface BoardOrder {
  inbox: string[];
  ready: string[];
  in_progress: string[];
  done: string[];
}

export interface IssueDependency {
  depends_on_id?: string;
  type?: string;
  [key: string]: unknown;
}

export interface Issue {
  id: string;
  title?: string;
  status?: string;
  priority?: number;
  issue_type?: string;
  parent?: string;
  description?: string;
  created_at?: string;
  updated_at?: string;
  closed_at?: string;
  dependencies?: unknown[];
  [key: string]: unknown;
}

export interface IssueCache {
  fetched_at: string;
  issues: Issue[];
  blocked_ids: string[];
  order: BoardOrder | null;
  archived_ids: string[];
}

export interface AppState {
  dev_root: string | null;
  projects: Project[];
  ignored: string[];
  issues: Record<string, IssueCache>;
  agent_sessions?: Record<string, unknown>;
}

export interface CreateIssueInput {
  title: string;
  description?: string;
  priority?: string;
  issue_type?: string;
  parent?: string;
  acceptance?: string;
  design?: string;
  notes?: string;
  deps?: string[];
  labels?: string[];
}

export interface UpdateIssueInput {
  id: string;
  title?: string;
  description?: string;
  priority?: string;
  issue_type?: string;
  status?: string;
  parent?: string;
  acceptance?: string;
  design?: string;
  notes?: string;
  labels?: string[];
}

export interface IssueWriteResult {
  id: string;
  cache: IssueCache;
}

export interface ScoredId {
  id: string;
  score: number;
}

export interface ChatMessageRecord {
  id: string;
  role: string;
  content: string;
  [key: string]: unknown;
}

export interface AgentSession {
  sdkSessionId: string | null;
  cost: number | null;
  updatedAt: number;
  messages: ChatMessageRecord[];
  [key: string]: unknown;
}

export interface ArchivedSessionSummary {
  archivedAt: number;
  cost: number | null;
  messageCount: number;
  sdkSessionId: string | null;
  title: string | null;
  uid: string;
  updatedAt: number | null;
}

export type AgentSessionMap = Record<string, AgentSession>;
