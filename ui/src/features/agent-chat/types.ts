// The records of an agent conversation: what the interface stores per scope and what the sidecar
// sends. Stored records cross the bridge as JSON; events are parsed JSON and read loosely.
import type { MentionSegment } from "../../lib/mentions";

export type ChatRole = "user" | "assistant" | "tool" | "question";

export type ToolStatus = "running" | "pending" | "done" | "denied" | "cancelled";

export interface ToolRecord {
  name: string;
  input: unknown;
  summary: string;
  status: ToolStatus;
  reason?: unknown;
  result?: unknown;
  resultError?: string;
  autoApproved?: true;
}

export interface QuestionOption {
  label: string;
  description?: string;
}

export type QuestionStatus = "pending" | "answered" | "cancelled";

export interface QuestionRecord {
  question: string;
  options: QuestionOption[];
  multiSelect: boolean;
  status: QuestionStatus;
  header?: string;
  answers?: string[];
}

export interface ChatError {
  kind: string;
  message: string;
}

export interface ChatMessage {
  id: string;
  role: ChatRole;
  content: string;
  at?: number;
  segments?: MentionSegment[];
  error?: ChatError;
  tool?: ToolRecord;
  question?: QuestionRecord;
  /** Live only: the reply is still being received. Never stored. */
  streaming?: boolean;
  /** Events of the turn were lost on the way from the back end: the reply may lack parts. */
  incomplete?: true;
}

/** One stored conversation, as the session database keeps it. */
export interface AgentSession {
  sdkSessionId: string | null;
  cost: number | null;
  messages: ChatMessage[];
  updatedAt: number | null;
}

/** What the helpers store: the resume handle, the cost and the messages. */
export interface Conversation {
  sdkSessionId: string | null;
  cost: number | null;
  messages: readonly ChatMessage[];
}

export type AgentSessionMap = Record<string, AgentSession>;

/** One event of the sidecar: a parsed JSON object with a text `type`; its other keys are read loosely. */
export interface AgentEvent {
  type: string;
  [key: string]: unknown;
}

/**
 * Made by the chat, never by the sidecar: the host could no longer deliver some events of the
 * page's event stream, so this session may have lost some of its own.
 */
export const STREAM_GAP_EVENT = "quarn:stream_gap";

export function isAgentEvent(value: unknown): value is AgentEvent {
  return typeof value === "object" && value !== null && !Array.isArray(value) && typeof (value as AgentEvent).type === "string";
}
