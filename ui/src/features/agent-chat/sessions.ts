// Stored conversations in the query cache, mirrored to the session database: saving, clearing and
// archiving a scope's conversation. Loading them is session-loading.ts's; a write to a scope goes
// out only once the scope's stored state is known.
import type { QueryClient } from "@tanstack/react-query";
import { api, STALE_SESSION_BASE } from "../../lib/api";
import type { AgentSession as StoredSessionRecord } from "../../lib/types";
import { errorText } from "../../lib/error-text";
import { beginWrite } from "./save-failures";
import { enqueue, writerOf, type ScopeWriter, type StoredSave } from "./scope-writers";
import { agentSessionKnown, loadAgentSession, setAgentSnapshot } from "./session-loading";
import { markStoredRecord, storedMessage } from "./stored-forms";
import { readStoredSession } from "./stored-messages";
import type { AgentSession, ChatMessage, Conversation } from "./types";
import { wellFormed } from "./well-formed";

export {
  agentSessionKnown,
  agentSessionsLoaded,
  FIRST_RETRY_MS,
  getAgentSession,
  loadAgentSession,
  LONGEST_RETRY_MS,
  onAgentSessionsChange,
  preloadAgentSessions,
  setAgentSnapshot,
  storedMessageCount,
  type StoredSummary,
} from "./session-loading";

export function projectScopeKey(projectPath: string): string {
  return `project:${projectPath}`;
}

export function issueScopeKey(projectPath: string, issueId: string): string {
  return `issue:${projectPath}:${issueId}`;
}

/** A reply that never got any text is not worth keeping at the end of a stored conversation. */
export function dropBlankAssistantTail(messages: readonly ChatMessage[]): readonly ChatMessage[] {
  const last = messages[messages.length - 1];
  if (last?.role === "assistant" && last.content.trim() === "" && last.error === undefined) {
    return messages.slice(0, -1);
  }
  return messages;
}

function storedRecord(conversation: Conversation, messages: readonly ChatMessage[]): AgentSession {
  return markStoredRecord({
    sdkSessionId:
      conversation.sdkSessionId === null || conversation.sdkSessionId === undefined
        ? null
        : wellFormed(conversation.sdkSessionId),
    cost: conversation.cost ?? null,
    messages: messages.map(storedMessage),
    updatedAt: Date.now(),
  });
}

function asBackEndRecord(record: AgentSession): StoredSessionRecord {
  return record as unknown as StoredSessionRecord;
}

// ---------------------------------------------------------------------------------------------
// Writing a scope's conversations
//
// Every write of a scope (a save, a clear, an archive) goes out only once the scope's previous
// write has settled: the host may handle requests that are in flight together in any order, so a
// clear sent beside a save could land after it and remove the new conversation.
//
// A save sends only the messages from the first one that differs from what the database holds from
// this page (the conversation it loaded, or its last save), over that as its base (its revision
// and message count). Every save is named by a revision of its own, a random id, so a base never
// matches a save of another page or another run, whatever its time and length. Stored messages are
// immutable, so comparing them by identity finds the kept prefix. After a clear or a failed save,
// or for a scope the page did not load a revision of, what the database holds is not known and
// the next save is sent whole. The back end still
// refuses a tail whose base is not what it holds (the session was changed elsewhere, say moved to
// the archive); the save is then sent whole, unless a newer save or clear has been issued
// meanwhile, which then carries the scope on.

/**
 * Runs the write once the scope's stored state is known, trying its load once more when it is not;
 * while it stays unknown the write is dropped and `unknown` answered. When the state is known the
 * write is issued at once, without waiting a turn, so that writes join their scope's queue in the
 * order they were made.
 */
function onceStoredStateKnown<T>(client: QueryClient, scopeKey: string, write: () => Promise<T>, unknown: T): Promise<T> {
  if (!agentSessionKnown(client, scopeKey))
    return loadAgentSession(client, scopeKey).then((known) => (known ? write() : unknown));
  try {
    return write();
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Removes the scope's conversation from the cache and the database. Answers whether the database
 * removed it; nothing is changed while the stored state is unknown. A removal that succeeds ends
 * the report of an earlier failed save; one that fails is not reported.
 */
export function clearAgentSession(client: QueryClient, scopeKey: string): Promise<boolean> {
  return onceStoredStateKnown(client, scopeKey, () => issueClear(client, scopeKey), false);
}

function issueClear(client: QueryClient, scopeKey: string): Promise<boolean> {
  setAgentSnapshot(client, scopeKey, null);
  const writer = writerOf(client, scopeKey);
  // Saves issued before the clear are overtaken by it.
  writer.latest += 1;
  const settle = beginWrite(client, scopeKey);
  const scopeWriteKey = wellFormed(scopeKey);
  const outcome = enqueue(client, scopeKey, async () => {
    // Whether it fails or not, the next save is sent whole.
    writer.stored = null;
    try {
      await api.clearAgentSession(scopeWriteKey);
      settle(null);
      return true;
    } catch (error) {
      console.warn(`clearing the conversation of ${scopeKey} failed`, error);
      return false;
    }
  });
  // An overtaken save did not store its content either way.
  writer.latestOutcome = outcome.then(() => false);
  return outcome;
}

function keptPrefix(before: readonly ChatMessage[], after: readonly ChatMessage[]): number {
  const end = Math.min(before.length, after.length);
  let kept = 0;
  while (kept < end && before[kept] === after[kept]) kept += 1;
  return kept;
}

/** Sends the record, as a tail over what the database holds when that is known. */
async function writeRecord(
  writer: ScopeWriter,
  number: number,
  scopeKey: string,
  record: AgentSession,
  saved: StoredSave,
): Promise<"stored" | "superseded"> {
  const base = writer.stored;
  // Unknown until this save settles.
  writer.stored = null;
  if (base) {
    const keep = keptPrefix(base.messages, record.messages);
    const tail = { ...record, messages: record.messages.slice(keep) };
    try {
      await api.saveAgentSessionTail(
        scopeKey,
        { messageCount: base.messages.length, revision: base.revision },
        keep,
        asBackEndRecord(tail),
        saved.revision,
      );
      writer.stored = saved;
      return "stored";
    } catch (error) {
      // Any other failure is this save's outcome.
      if (!errorText(error).includes(STALE_SESSION_BASE)) throw error;
      // Sent whole below, unless a newer save or clear carries the scope on.
      if (writer.latest !== number) return "superseded";
    }
  }
  await api.saveAgentSession(scopeKey, asBackEndRecord(record), saved.revision);
  writer.stored = saved;
  return "stored";
}

/**
 * Stores the conversation as the scope's live snapshot (an empty one clears the scope). The cache
 * takes the record at once; answers whether the database stored it too (a save overtaken by a
 * newer one answers that one's outcome). A refused write is kept as the scope's save failure
 * (`saveFailure`) until a later write succeeds. Nothing is written while the stored state is
 * unknown.
 */
export function saveAgentSession(client: QueryClient, scopeKey: string, conversation: Conversation): Promise<boolean> {
  const messages = dropBlankAssistantTail(conversation.messages);
  if (messages.length === 0 && !conversation.sdkSessionId) return clearAgentSession(client, scopeKey);
  return onceStoredStateKnown(client, scopeKey, () => issueSave(client, scopeKey, conversation, messages), false);
}

function issueSave(
  client: QueryClient,
  scopeKey: string,
  conversation: Conversation,
  messages: readonly ChatMessage[],
): Promise<boolean> {
  const writer = writerOf(client, scopeKey);
  const record = storedRecord(conversation, messages);
  const saved: StoredSave = { revision: newRevision(), messages: record.messages };
  setAgentSnapshot(client, scopeKey, record);
  const settle = beginWrite(client, scopeKey);
  const scopeWriteKey = wellFormed(scopeKey);
  const number = ++writer.latest;
  const written = enqueue(client, scopeKey, async () => {
    try {
      if ((await writeRecord(writer, number, scopeWriteKey, record, saved)) === "superseded") return "superseded";
      settle(null);
      return "stored";
    } catch (error) {
      console.warn(`saving the conversation of ${scopeKey} failed`, error);
      settle(errorText(error));
      return "failed";
    }
  });
  // The newer write's outcome is awaited outside the queue, which it waits in itself.
  const outcome = written.then((result) => (result === "superseded" ? writer.latestOutcome : result === "stored"));
  writer.latestOutcome = outcome;
  return outcome;
}

function newUid(): string {
  return crypto.randomUUID();
}

/** The name of one save: random, so no other page's or run's save can carry it. */
function newRevision(): string {
  return crypto.randomUUID();
}

/**
 * Writes the conversation to the archive, after the scope's earlier writes. Resolves to the new
 * uid, or null when nothing was written (an empty conversation, or the back end refused). The
 * live snapshot is not touched.
 */
export async function archiveAgentSession(
  client: QueryClient,
  scopeKey: string,
  conversation: Conversation,
): Promise<string | null> {
  if (conversation.messages.length === 0 && !conversation.sdkSessionId) return null;
  const record = storedRecord(conversation, conversation.messages);
  const uid = newUid();
  const scopeWriteKey = wellFormed(scopeKey);
  const title = sessionTitle(record.messages);
  return enqueue(client, scopeKey, async () => {
    try {
      await api.archiveAgentSession(uid, scopeWriteKey, title, asBackEndRecord(record));
      return uid;
    } catch (error) {
      console.warn(`archiving the conversation of ${scopeKey} failed`, error);
      return null;
    }
  });
}

/** An archived conversation, checked like a live one; null when there is none. */
export async function loadArchivedAgentSession(uid: string): Promise<AgentSession | null> {
  const loaded: unknown = await api.loadArchivedAgentSession(uid);
  return readStoredSession(loaded, `archived conversation ${uid}`);
}

// ---------------------------------------------------------------------------------------------
// Titles

const ELLIPSIS = "\u2026";

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

/**
 * The archive title: the first non-blank user message with its white space folded, at most
 * `maxLength` UTF-16 units long. A longer text is cut before its last allowed unit and gets "…";
 * the cut never falls inside a surrogate pair.
 */
export function sessionTitle(messages: readonly ChatMessage[], maxLength = 80): string | null {
  const first = messages.find((message) => message.role === "user" && message.content.trim() !== "");
  if (!first) return null;
  const text = first.content.replace(/\s+/gu, " ").trim();
  if (text === "") return null;
  if (text.length <= maxLength) return text;
  let end = Math.max(0, maxLength - 1);
  if (end > 0 && isHighSurrogate(text.charCodeAt(end - 1))) end -= 1;
  return text.slice(0, end).trimEnd() + ELLIPSIS;
}
