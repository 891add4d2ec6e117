// Reading and writing the message lists of stored conversations. What the database gives back is
// checked entry by entry: a malformed entry is dropped with a warning instead of breaking the page.
import type { MentionSegment } from "../../lib/mentions";
import type {
  AgentSession,
  ChatError,
  ChatMessage,
  QuestionOption,
  QuestionRecord,
  QuestionStatus,
  ToolRecord,
  ToolStatus,
} from "./types";

const ROLES = new Set(["user", "assistant", "tool", "question"]);
const TOOL_STATUSES = new Set<string>(["running", "pending", "done", "denied", "cancelled"]);
const QUESTION_STATUSES = new Set<string>(["pending", "answered", "cancelled"]);

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isStringList(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((item) => typeof item === "string");
}

function readTool(value: unknown): ToolRecord | string {
  if (!isObject(value)) return "a tool message without its tool";
  if (typeof value.name !== "string") return "a tool without a name";
  if (typeof value.status !== "string" || !TOOL_STATUSES.has(value.status)) return "a tool with an unknown status";
  const tool: ToolRecord = {
    name: value.name,
    input: value.input ?? null,
    summary: typeof value.summary === "string" ? value.summary : "",
    status: value.status as ToolStatus,
  };
  if ("reason" in value) tool.reason = value.reason;
  if ("result" in value) tool.result = value.result;
  if (typeof value.resultError === "string") tool.resultError = value.resultError;
  if (value.autoApproved === true) tool.autoApproved = true;
  return tool;
}

function readOption(value: unknown): QuestionOption | null {
  if (!isObject(value) || typeof value.label !== "string") return null;
  return typeof value.description === "string" ? { label: value.label, description: value.description } : { label: value.label };
}

function readQuestion(value: unknown): QuestionRecord | string {
  if (!isObject(value)) return "a question message without its question";
  if (typeof value.question !== "string") return "a question without its text";
  if (!Array.isArray(value.options)) return "a question without options";
  const options = value.options.map(readOption);
  if (options.some((option) => option === null)) return "a question with a malformed option";
  if (typeof value.status !== "string" || !QUESTION_STATUSES.has(value.status)) return "a question with an unknown status";
  const question: QuestionRecord = {
    question: value.question,
    options: options as QuestionOption[],
    multiSelect: value.multiSelect === true,
    status: value.status as QuestionStatus,
  };
  if (typeof value.header === "string") question.header = value.header;
  if (isStringList(value.answers)) question.answers = value.answers;
  return question;
}

function isSegment(value: unknown): value is MentionSegment {
  if (!isObject(value)) return false;
  if (value.type === "text") return typeof value.value === "string";
  return value.type === "mention" && typeof value.shortId === "string" && typeof value.id === "string";
}

function readError(value: unknown): ChatError | null {
  return isObject(value) && typeof value.kind === "string" && typeof value.message === "string"
    ? { kind: value.kind, message: value.message }
    : null;
}

/** One stored entry as a message, or the reason it cannot be one. */
export function readStoredMessage(value: unknown): ChatMessage | string {
  if (!isObject(value)) return "an entry that is not an object";
  if (typeof value.id !== "string") return "a message without an id";
  if (typeof value.role !== "string" || !ROLES.has(value.role)) return "a message with an unknown role";
  const message: ChatMessage = {
    id: value.id,
    role: value.role as ChatMessage["role"],
    content: typeof value.content === "string" ? value.content : "",
  };
  if (typeof value.at === "number" && Number.isFinite(value.at)) message.at = value.at;
  if (Array.isArray(value.segments) && value.segments.every(isSegment)) message.segments = value.segments;
  const error = readError(value.error);
  if (error) message.error = error;
  if (value.incomplete === true) message.incomplete = true;
  if (message.role === "tool") {
    const tool = readTool(value.tool);
    if (typeof tool === "string") return tool;
    message.tool = tool;
  }
  if (message.role === "question") {
    const question = readQuestion(value.question);
    if (typeof question === "string") return question;
    message.question = question;
  }
  return message;
}

/** The well-formed messages of a stored list, in order; every dropped entry is reported once. */
export function readStoredMessages(values: readonly unknown[], where: string): ChatMessage[] {
  const messages: ChatMessage[] = [];
  values.forEach((value, index) => {
    const message = readStoredMessage(value);
    if (typeof message === "string") console.warn(`${where}: dropped stored message ${index}: ${message}`);
    else messages.push(message);
  });
  return messages;
}

/** A stored conversation, or null when the value is not one (not an object, no message list). */
export function readStoredSession(value: unknown, where: string): AgentSession | null {
  if (!isObject(value) || !Array.isArray(value.messages)) return null;
  return {
    sdkSessionId: typeof value.sdkSessionId === "string" ? value.sdkSessionId : null,
    cost: typeof value.cost === "number" && Number.isFinite(value.cost) ? value.cost : null,
    messages: readStoredMessages(value.messages, where),
    updatedAt: typeof value.updatedAt === "number" ? value.updatedAt : null,
  };
}

/**
 * Messages in their stored form. The live-only `streaming` flag is left out. A tool call or a
 * question that was still waiting (or was cancelled) is stored as cancelled: it never ran or was
 * never answered, and a later page must not show it as done. A running call is stored as done: the
 * turn ended around it.
 */
export function normaliseMessages(messages: readonly ChatMessage[]): ChatMessage[] {
  return messages.map((message) => {
    const out: ChatMessage = { id: message.id, role: message.role, content: message.content };
    if (message.at !== undefined && message.at !== null) out.at = message.at;
    if (message.segments !== undefined) out.segments = message.segments;
    if (message.error !== undefined) out.error = message.error;
    if (message.incomplete) out.incomplete = true;
    if (message.tool) {
      const status = message.tool.status;
      out.tool = {
        ...message.tool,
        status: status === "denied" || status === "done" ? status : status === "running" ? "done" : "cancelled",
      };
    }
    if (message.question) {
      out.question = {
        ...message.question,
        status: message.question.status === "answered" ? "answered" : "cancelled",
      };
    }
    return out;
  });
}
