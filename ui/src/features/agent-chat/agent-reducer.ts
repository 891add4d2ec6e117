// The conversation state of one chat and the reducer that folds the user's actions and the
// sidecar's events into it. Pure: the current time comes in with each action that needs it.
import type { MentionSegment } from "../../lib/mentions";
import { summarizeTool } from "./tool-summary";
import type { AgentEvent, ChatError, ChatMessage, QuestionOption, ToolRecord } from "./types";

export type AgentPhase = "idle" | "ready" | "streaming" | "error";

export interface SessionInit {
  sdkSessionId: unknown;
  model: unknown;
  skills: unknown;
  slashCommands: unknown;
  tools: unknown;
  apiKeySource: unknown;
}

export interface AgentState {
  phase: AgentPhase;
  messages: ChatMessage[];
  cost: number | null;
  init: SessionInit | null;
  error: ChatError | null;
  /** The running turn lost events on the way: every reply it makes is marked incomplete. */
  lostEvents?: true;
}

export const INITIAL_AGENT_STATE: AgentState = { phase: "idle", messages: [], cost: null, init: null, error: null };

export type AgentAction =
  | { type: "reset" }
  | { type: "restore"; messages: ChatMessage[]; cost: number | null }
  | { type: "send"; userId: string; replyId: string; text: string; at: number; segments?: MentionSegment[] | null }
  | { type: "event"; event: AgentEvent; at: number }
  | { type: "tool_decision"; id: string; allow: boolean; automatic?: boolean }
  | { type: "tool_result"; id: string; result?: unknown; error?: string }
  | { type: "answer_question"; id: string; answers: string[] }
  | { type: "cancel_pending" }
  | { type: "stream_gap" };

// ---------------------------------------------------------------------------------------------
// Message helpers; each returns a new list and leaves the old one as it was.

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

// Message lists are never changed in place, so a list once found without a running tool stays so;
// remembering that keeps each streamed delta from scanning the whole conversation again.
const withoutRunningTools = new WeakSet<readonly ChatMessage[]>();

function hasRunningTool(messages: ChatMessage[]): boolean {
  if (withoutRunningTools.has(messages)) return false;
  for (const message of messages) if (message.tool?.status === "running") return true;
  withoutRunningTools.add(messages);
  return false;
}

export function completeRunningTools(messages: ChatMessage[]): ChatMessage[] {
  if (!hasRunningTool(messages)) return messages;
  return messages.map((message) =>
    message.tool?.status === "running" ? { ...message, tool: { ...message.tool, status: "done" } } : message,
  );
}

function isStreamingReply(message: ChatMessage | undefined): message is ChatMessage {
  return message?.role === "assistant" && message.streaming === true;
}

export function appendAssistantDelta(messages: ChatMessage[], delta: string): ChatMessage[] {
  const last = messages[messages.length - 1];
  const known = withoutRunningTools.has(messages);
  let next: ChatMessage[];
  if (isStreamingReply(last)) {
    next = messages.slice();
    next[next.length - 1] = { ...last, content: last.content + delta };
  } else {
    next = [...messages, { id: `assistant-${messages.length}`, role: "assistant", content: delta, streaming: true }];
  }
  if (known) withoutRunningTools.add(next);
  return next;
}

export function finishAssistantMessage(messages: ChatMessage[], at: number, error?: ChatError | null): ChatMessage[] {
  const last = messages[messages.length - 1];
  if (last?.role !== "assistant") return messages;
  const finished: ChatMessage = { ...last, at: last.at ?? at };
  delete finished.streaming;
  if (error) finished.error = error;
  const next = messages.slice();
  next[next.length - 1] = finished;
  return next;
}

export function closeStreamingMessage(messages: ChatMessage[], at: number): ChatMessage[] {
  const last = messages[messages.length - 1];
  if (!isStreamingReply(last)) return messages;
  if (last.content === "") return messages.slice(0, -1);
  return finishAssistantMessage(messages, at);
}

export interface ToolPatch {
  name?: string;
  input?: unknown;
  summary?: string;
  status?: ToolRecord["status"];
  reason?: unknown;
  hasReason?: boolean;
}

export function upsertToolMessage(messages: ChatMessage[], id: string, patch: ToolPatch, at: number): ChatMessage[] {
  const index = messages.findIndex((message) => message.role === "tool" && message.id === id);
  const fields: Partial<ToolRecord> = {};
  if (patch.name !== undefined) fields.name = patch.name;
  if (patch.input !== undefined) fields.input = patch.input;
  if (patch.summary !== undefined) fields.summary = patch.summary;
  if (patch.status !== undefined) fields.status = patch.status;
  if (patch.hasReason) fields.reason = patch.reason;
  if (index >= 0) {
    const next = messages.slice();
    const current = next[index]!;
    next[index] = { ...current, tool: { ...(current.tool as ToolRecord), ...fields } };
    return next;
  }
  const tool: ToolRecord = {
    name: patch.name ?? "tool",
    input: patch.input ?? null,
    summary: patch.summary ?? "",
    status: patch.status ?? "running",
  };
  if (patch.hasReason) tool.reason = patch.reason;
  return [...closeStreamingMessage(messages, at), { id, role: "tool", content: "", tool }];
}

function mapTools(messages: ChatMessage[], id: string, change: (tool: ToolRecord) => ToolRecord): ChatMessage[] {
  return messages.map((message) =>
    message.role === "tool" && message.id === id && message.tool ? { ...message, tool: change(message.tool) } : message,
  );
}

function readOptions(value: unknown): QuestionOption[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter(
      (option): option is Record<string, unknown> =>
        typeof option === "object" && option !== null && typeof option.label === "string",
    )
    .map((option) =>
      typeof option.description === "string"
        ? { label: option.label as string, description: option.description }
        : { label: option.label as string },
    );
}

export function hasPendingPrompt(state: AgentState): boolean {
  return state.messages.some((message) => message.tool?.status === "pending" || message.question?.status === "pending");
}

export function isBusy(state: AgentState): boolean {
  return state.phase === "streaming" || hasPendingPrompt(state);
}

// ---------------------------------------------------------------------------------------------
// Events

export function terminatedMessage(code: number): string {
  return code === -1
    ? "the agent was stopped before it finished its reply"
    : `the agent exited with code ${code} before it finished its reply`;
}

function toolName(value: unknown): string {
  return typeof value === "string" && value !== "" ? value : "tool";
}

export function applyAgentEvent(state: AgentState, event: AgentEvent, at: number): AgentState {
  switch (event.type) {
    case "session_init":
      return {
        ...state,
        phase: state.phase === "streaming" ? "streaming" : "ready",
        init: {
          sdkSessionId: event.sdkSessionId,
          model: event.model,
          skills: event.skills,
          slashCommands: event.slashCommands,
          tools: event.tools,
          apiKeySource: event.apiKeySource,
        },
      };
    case "assistant_delta":
      return {
        ...state,
        phase: "streaming",
        messages: appendAssistantDelta(completeRunningTools(state.messages), text(event.text)),
      };
    case "tool_use": {
      if (typeof event.id !== "string") return state;
      const name = toolName(event.name);
      return {
        ...state,
        messages: upsertToolMessage(
          completeRunningTools(state.messages),
          event.id,
          { name, input: event.input, summary: summarizeTool(name, event.input), status: "running" },
          at,
        ),
      };
    }
    case "approval_request": {
      if (typeof event.correlationId !== "string") return state;
      const name = toolName(event.toolName);
      return {
        ...state,
        messages: upsertToolMessage(
          state.messages,
          event.correlationId,
          {
            name,
            input: event.input,
            summary: summarizeTool(name, event.input),
            status: "pending",
            reason: event.reason,
            hasReason: "reason" in event,
          },
          at,
        ),
      };
    }
    case "question_request": {
      if (typeof event.correlationId !== "string") return state;
      const question: ChatMessage = {
        id: event.correlationId,
        role: "question",
        content: "",
        question: {
          question: text(event.question),
          options: readOptions(event.options),
          multiSelect: event.multiSelect === true,
          status: "pending",
          ...(typeof event.header === "string" ? { header: event.header } : {}),
        },
      };
      return { ...state, messages: [...closeStreamingMessage(completeRunningTools(state.messages), at), question] };
    }
    case "result": {
      const failed = event.isError === true;
      const error: ChatError | null = failed
        ? { kind: "runtime", message: typeof event.resultText === "string" ? event.resultText : `result: ${text(event.subtype)}` }
        : null;
      return {
        ...state,
        phase: failed ? "error" : "ready",
        cost: typeof event.totalCostUsd === "number" ? event.totalCostUsd : state.cost,
        messages: completeRunningTools(finishAssistantMessage(state.messages, at, error)),
      };
    }
    case "error": {
      const error: ChatError = { kind: text(event.kind), message: text(event.message) };
      const last = state.messages[state.messages.length - 1];
      return {
        ...state,
        phase: "error",
        error,
        messages: isStreamingReply(last) ? finishAssistantMessage(state.messages, at, error) : state.messages,
      };
    }
    case "session_end":
      return {
        ...state,
        phase: state.phase === "error" ? "error" : "ready",
        messages: completeRunningTools(finishAssistantMessage(state.messages, at)),
      };
    case "terminated": {
      if (state.phase !== "streaming") {
        return {
          ...state,
          phase: state.phase === "error" ? "error" : "ready",
          messages: completeRunningTools(finishAssistantMessage(state.messages, at)),
        };
      }
      // The process ended in the middle of a turn: that is a failure, never an empty answer.
      const code = typeof event.code === "number" ? event.code : -1;
      const error: ChatError = { kind: "terminated", message: terminatedMessage(code) };
      const last = state.messages[state.messages.length - 1];
      return {
        ...state,
        phase: "error",
        error,
        messages: completeRunningTools(
          isStreamingReply(last) ? finishAssistantMessage(state.messages, at, error) : state.messages,
        ),
      };
    }
    default:
      return state;
  }
}

/** The index of the turn's first message: the one after the last user message. */
function turnStart(messages: readonly ChatMessage[]): number {
  for (let index = messages.length - 1; index >= 0; index -= 1) if (messages[index]!.role === "user") return index + 1;
  return 0;
}

/** The turn's newest reply is marked incomplete, when the turn has one. */
function markTurnReply(messages: ChatMessage[]): ChatMessage[] {
  const start = turnStart(messages);
  for (let index = messages.length - 1; index >= start; index -= 1) {
    const message = messages[index]!;
    if (message.role !== "assistant") continue;
    if (message.incomplete) return messages;
    const next = messages.slice();
    next[index] = { ...message, incomplete: true };
    return next;
  }
  return messages;
}

const TURN_ENDS = new Set(["result", "error", "session_end", "terminated"]);

/** Every request still waiting for the user becomes cancelled. */
export function cancelPending(messages: ChatMessage[]): ChatMessage[] {
  if (!messages.some((message) => message.tool?.status === "pending" || message.question?.status === "pending")) return messages;
  return messages.map((message) => {
    if (message.tool?.status === "pending") return { ...message, tool: { ...message.tool, status: "cancelled" } };
    if (message.question?.status === "pending") return { ...message, question: { ...message.question, status: "cancelled" } };
    return message;
  });
}

export function agentReducer(state: AgentState, action: AgentAction): AgentState {
  switch (action.type) {
    case "reset":
      return INITIAL_AGENT_STATE;
    case "restore":
      return {
        ...INITIAL_AGENT_STATE,
        messages: action.messages,
        cost: action.cost,
        phase: action.messages.length > 0 ? "ready" : "idle",
      };
    case "send": {
      const user: ChatMessage = { id: action.userId, role: "user", content: action.text, at: action.at };
      if (action.segments?.some((segment) => segment.type === "mention")) user.segments = action.segments;
      const reply: ChatMessage = { id: action.replyId, role: "assistant", content: "", streaming: true };
      const next: AgentState = { ...state, phase: "streaming", error: null, messages: [...state.messages, user, reply] };
      delete next.lostEvents;
      return next;
    }
    case "event": {
      let next = applyAgentEvent(state, action.event, action.at);
      // A reply the turn opens after its events were cut is marked too.
      if (next.lostEvents && next.messages !== state.messages) next = { ...next, messages: markTurnReply(next.messages) };
      // The turn or the process ended: nothing can answer a waiting request any more.
      const ended = ["terminated", "session_end", "error"].includes(action.event.type);
      if (ended) next = { ...next, messages: cancelPending(next.messages) };
      if (next.lostEvents && TURN_ENDS.has(action.event.type)) {
        next = { ...next };
        delete next.lostEvents;
      }
      return next;
    }
    case "stream_gap":
      // Outside a turn no event of this conversation is under way.
      if (state.phase !== "streaming") return state;
      return { ...state, lostEvents: true, messages: markTurnReply(state.messages) };
    case "tool_decision":
      return {
        ...state,
        messages: mapTools(state.messages, action.id, (tool) => {
          const next: ToolRecord = { ...tool, status: action.allow ? "running" : "denied" };
          if (action.allow && action.automatic) next.autoApproved = true;
          return next;
        }),
      };
    case "tool_result":
      return {
        ...state,
        messages: mapTools(state.messages, action.id, (tool) =>
          action.error !== undefined ? { ...tool, resultError: action.error } : { ...tool, result: action.result },
        ),
      };
    case "answer_question":
      return {
        ...state,
        messages: state.messages.map((message) =>
          message.role === "question" && message.id === action.id && message.question
            ? { ...message, question: { ...message.question, status: "answered", answers: action.answers } }
            : message,
        ),
      };
    case "cancel_pending":
      return { ...state, messages: cancelPending(state.messages) };
    default:
      return state;
  }
}
