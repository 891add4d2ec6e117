// Stored conversations in the query cache, mirrored to the session database. The cache entry
// ["agent-sessions"] maps each scope key to its conversation; it is filled before the first render
// and changed only here, always by replacing the map.
//
// When the first load fails, the stored state of every scope is unknown: nothing is saved or
// cleared (either could overwrite a conversation the page never saw) and the load is tried again
// until it succeeds.
import type { QueryClient } from "@tanstack/react-query";
import { api, queryKeys, STALE_SESSION_BASE } from "../../lib/api";
import type { AgentSession as StoredSessionRecord } from "../../lib/types";
import { errorText } from "./error-text";
import { beginWrite } from "./save-failures";
import { normaliseMessages, readStoredSession } from "./stored-messages";
import type { AgentSession, AgentSessionMap, ChatMessage, Conversation } from "./types";
import { wellFormed } from "./well-formed";

export function projectScopeKey(projectPath: string): string {
  return `project:${projectPath}`;
}

export function issueScopeKey(projectPath: string, issueId: string): string {
  return `issue:${projectPath}:${issueId}`;
}

// ---------------------------------------------------------------------------------------------
// Loading

type LoadStatus = "loaded" | "failed";

interface LoadState {
  status: LoadStatus;
  inFlight: Promise<boolean> | null;
  retryTimer: ReturnType<typeof setTimeout> | null;
  retryDelayMs: number;
  listeners: Set<() => void>;
}

export const FIRST_RETRY_MS = 2_000;
export const LONGEST_RETRY_MS = 60_000;

const loadStates = new WeakMap<QueryClient, LoadState>();

function loadStateOf(client: QueryClient): LoadState {
  let state = loadStates.get(client);
  if (!state) {
    // The map is replaced whole on every change; comparing a long conversation with its previous
    // copy value by value (to keep unchanged parts) costs more than it saves.
    client.setQueryDefaults(queryKeys.agentSessions, { structuralSharing: false });
    // A client that was never preloaded (a test, a page without the start sequence) counts as
    // loaded once it holds a map.
    state = {
      status: client.getQueryData(queryKeys.agentSessions) === undefined ? "failed" : "loaded",
      inFlight: null,
      retryTimer: null,
      retryDelayMs: FIRST_RETRY_MS,
      listeners: new Set(),
    };
    loadStates.set(client, state);
  }
  return state;
}

function isSessionMap(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function scheduleRetry(client: QueryClient, state: LoadState): void {
  if (state.retryTimer !== null) return;
  const delay = state.retryDelayMs;
  state.retryDelayMs = Math.min(delay * 2, LONGEST_RETRY_MS);
  state.retryTimer = setTimeout(() => {
    state.retryTimer = null;
    void loadSessions(client);
  }, delay);
}

/** One load of every stored conversation; answers whether the cache now holds them. */
function loadSessions(client: QueryClient): Promise<boolean> {
  const state = loadStateOf(client);
  if (state.status === "loaded") return Promise.resolve(true);
  state.inFlight ??= (async () => {
    try {
      const loaded: unknown = await api.loadAllAgentSessions();
      if (!isSessionMap(loaded)) throw new Error("the back end answered no session map");
      // Scopes saved meanwhile cannot exist (saving waits for the load), so the loaded map is whole.
      client.setQueryData(queryKeys.agentSessions, loaded);
      state.status = "loaded";
      if (state.retryTimer !== null) clearTimeout(state.retryTimer);
      state.retryTimer = null;
      for (const listener of [...state.listeners]) listener();
      return true;
    } catch (error) {
      console.warn("loading the agent sessions failed; trying again later", error);
      if (client.getQueryData(queryKeys.agentSessions) === undefined) {
        client.setQueryData(queryKeys.agentSessions, {});
      }
      scheduleRetry(client, state);
      return false;
    } finally {
      state.inFlight = null;
    }
  })();
  return state.inFlight;
}

/**
 * Loads every live conversation into the cache before the first render. Never fails: when the back
 * end cannot answer, the chat starts empty, nothing is saved or cleared, and the load is retried.
 */
export async function preloadAgentSessions(client: QueryClient): Promise<void> {
  const state = loadStateOf(client);
  state.status = "failed";
  await loadSessions(client);
}

/** Whether the stored conversations are known (the load succeeded). */
export function agentSessionsLoaded(client: QueryClient): boolean {
  return loadStateOf(client).status === "loaded";
}

/** Calls `listener` once the stored conversations become known after a failed load. */
export function onAgentSessionsLoaded(client: QueryClient, listener: () => void): () => void {
  const state = loadStateOf(client);
  state.listeners.add(listener);
  return () => state.listeners.delete(listener);
}

/** Whether the stored state is known, trying the load once more when it is not. */
async function storedStateKnown(client: QueryClient): Promise<boolean> {
  return agentSessionsLoaded(client) || (await loadSessions(client));
}

// ---------------------------------------------------------------------------------------------
// Reading and changing snapshots

function sessionMap(client: QueryClient): Record<string, unknown> {
  const map = client.getQueryData<unknown>(queryKeys.agentSessions);
  return isSessionMap(map) ? map : {};
}

/** The stored conversation of a scope, or null when there is none or it is not one. */
export function getAgentSession(client: QueryClient, scopeKey: string): AgentSession | null {
  return readStoredSession(sessionMap(client)[scopeKey], `stored conversation ${scopeKey}`);
}

/** A new map with the scope set to the record, or removed when none is given. */
export function setAgentSnapshot(client: QueryClient, scopeKey: string, record?: AgentSession | null): void {
  const next: Record<string, unknown> = { ...sessionMap(client) };
  if (record) next[scopeKey] = record;
  else delete next[scopeKey];
  client.setQueryData(queryKeys.agentSessions, next as AgentSessionMap);
}

/** A reply that never got any text is not worth keeping at the end of a stored conversation. */
export function dropBlankAssistantTail(messages: readonly ChatMessage[]): readonly ChatMessage[] {
  const last = messages[messages.length - 1];
  if (last?.role === "assistant" && last.content.trim() === "" && last.error === undefined) {
    return messages.slice(0, -1);
  }
  return messages;
}

// Messages never change once made (the reducer replaces a message it changes), so each one's
// stored form is made once: a long conversation saved after every turn costs its new messages,
// not all of them again.
const storedForms = new WeakMap<ChatMessage, ChatMessage>();

function storedMessage(message: ChatMessage): ChatMessage {
  let stored = storedForms.get(message);
  if (!stored) {
    stored = wellFormed(normaliseMessages([message])[0]!);
    storedForms.set(message, stored);
  }
  return stored;
}

function storedRecord(conversation: Conversation, messages: readonly ChatMessage[]): AgentSession {
  return {
    sdkSessionId: conversation.sdkSessionId === null || conversation.sdkSessionId === undefined ? null : wellFormed(conversation.sdkSessionId),
    cost: conversation.cost ?? null,
    messages: messages.map(storedMessage),
    updatedAt: Date.now(),
  };
}

function asBackEndRecord(record: AgentSession): StoredSessionRecord {
  return record as unknown as StoredSessionRecord;
}

/**
 * Removes the scope's conversation from the cache and the database. Answers whether the database
 * removed it; nothing is changed while the stored state is unknown. A removal that succeeds ends
 * the report of an earlier failed save; one that fails is not reported.
 */
export async function clearAgentSession(client: QueryClient, scopeKey: string): Promise<boolean> {
  if (!(await storedStateKnown(client))) return false;
  setAgentSnapshot(client, scopeKey, null);
  // Saves issued before the clear are overtaken by it; the next save is sent whole.
  const writer = writerOf(client, scopeKey);
  writer.base = null;
  writer.latest += 1;
  const settle = beginWrite(client, scopeKey);
  const outcome = (async () => {
    try {
      await api.clearAgentSession(wellFormed(scopeKey));
      settle(null);
      return true;
    } catch (error) {
      console.warn(`clearing the conversation of ${scopeKey} failed`, error);
      return false;
    }
  })();
  // An overtaken save did not store its content either way.
  writer.latestOutcome = outcome.then(() => false);
  return outcome;
}

// ---------------------------------------------------------------------------------------------
// Writing a scope's live conversation
//
// A long conversation is stored once whole; later saves send only the messages from the first one
// that differs from the last save issued, over that save as their base (its `updatedAt` and
// message count). Stored messages are immutable, so comparing them by identity finds the kept
// prefix. The back end refuses a tail whose base is not what it holds (an earlier save failed or
// arrived later, or the session was removed); the save is then sent whole, after the scope's
// earlier writes have settled and only while no newer save has been issued, so newest wins. A
// failed save makes the next one whole.

interface IssuedSave {
  updatedAt: number;
  messages: readonly ChatMessage[];
}

interface ScopeWriter {
  /** The content of the newest save issued; what the next save builds on. */
  base: IssuedSave | null;
  /** The number of the newest save issued, and its outcome. */
  latest: number;
  latestOutcome: Promise<boolean>;
  /** Calls still in flight, by the number of the save that made them. */
  inFlight: Map<number, Promise<unknown>>;
}

const writers = new WeakMap<QueryClient, Map<string, ScopeWriter>>();

function writerOf(client: QueryClient, scopeKey: string): ScopeWriter {
  let scopes = writers.get(client);
  if (!scopes) {
    scopes = new Map();
    writers.set(client, scopes);
  }
  let writer = scopes.get(scopeKey);
  if (!writer) {
    writer = { base: null, latest: 0, latestOutcome: Promise.resolve(true), inFlight: new Map() };
    scopes.set(scopeKey, writer);
  }
  return writer;
}

function keptPrefix(before: readonly ChatMessage[], after: readonly ChatMessage[]): number {
  const end = Math.min(before.length, after.length);
  let kept = 0;
  while (kept < end && before[kept] === after[kept]) kept += 1;
  return kept;
}

async function settledCall<T>(writer: ScopeWriter, number: number, call: Promise<T>): Promise<T> {
  const tracked = call.catch(() => {});
  writer.inFlight.set(number, tracked);
  try {
    return await call;
  } finally {
    if (writer.inFlight.get(number) === tracked) writer.inFlight.delete(number);
  }
}

async function earlierWritesSettled(writer: ScopeWriter, number: number): Promise<void> {
  await Promise.all([...writer.inFlight].filter(([n]) => n < number).map(([, call]) => call));
}

/** Sends the record, as a tail over the previous save when there is one; answers the outcome. */
async function writeRecord(
  writer: ScopeWriter,
  number: number,
  scopeKey: string,
  record: AgentSession,
  base: IssuedSave | null,
): Promise<"stored" | "superseded"> {
  if (base) {
    const keep = keptPrefix(base.messages, record.messages);
    const tail = { ...record, messages: record.messages.slice(keep) };
    try {
      await settledCall(
        writer,
        number,
        api.saveAgentSessionTail(scopeKey, { messageCount: base.messages.length, updatedAt: base.updatedAt }, keep, asBackEndRecord(tail)),
      );
      return "stored";
    } catch (error) {
      // Any other failure is this save's outcome.
      if (!errorText(error).includes(STALE_SESSION_BASE)) throw error;
      // Sent whole below, unless a newer save carries this content on.
      await earlierWritesSettled(writer, number);
      if (writer.latest !== number) return "superseded";
    }
  }
  await settledCall(writer, number, api.saveAgentSession(scopeKey, asBackEndRecord(record)));
  return "stored";
}

/**
 * Stores the conversation as the scope's live snapshot (an empty one clears the scope). The cache
 * takes the record at once; answers whether the database stored it too (a save overtaken by a
 * newer one answers that one's outcome). A refused write is kept as the scope's save failure
 * (`saveFailure`) until a later write succeeds. Nothing is written while the stored state is
 * unknown.
 */
export async function saveAgentSession(
  client: QueryClient,
  scopeKey: string,
  conversation: Conversation,
): Promise<boolean> {
  const messages = dropBlankAssistantTail(conversation.messages);
  if (messages.length === 0 && !conversation.sdkSessionId) return clearAgentSession(client, scopeKey);
  if (!(await storedStateKnown(client))) return false;
  const writer = writerOf(client, scopeKey);
  const record = storedRecord(conversation, messages);
  // Each save's time is its own, so that a base names one save.
  const updatedAt = Math.max(Date.now(), (writer.base?.updatedAt ?? 0) + 1);
  record.updatedAt = updatedAt;
  setAgentSnapshot(client, scopeKey, record);
  const settle = beginWrite(client, scopeKey);
  const scopeWriteKey = wellFormed(scopeKey);
  const base = writer.base;
  const number = ++writer.latest;
  writer.base = { updatedAt, messages: record.messages };
  const outcome = (async () => {
    try {
      if ((await writeRecord(writer, number, scopeWriteKey, record, base)) === "superseded") return writer.latestOutcome;
      settle(null);
      return true;
    } catch (error) {
      console.warn(`saving the conversation of ${scopeKey} failed`, error);
      // The next save cannot build on a record the database may not hold.
      if (writer.latest === number) writer.base = null;
      settle(errorText(error));
      return false;
    }
  })();
  writer.latestOutcome = outcome;
  return outcome;
}

function newUid(): string {
  return crypto.randomUUID();
}

/**
 * Writes the conversation to the archive. Resolves to the new uid, or null when nothing was
 * written (an empty conversation, or the back end refused). The live snapshot is not touched.
 */
export async function archiveAgentSession(scopeKey: string, conversation: Conversation): Promise<string | null> {
  if (conversation.messages.length === 0 && !conversation.sdkSessionId) return null;
  const record = storedRecord(conversation, conversation.messages);
  const uid = newUid();
  try {
    await api.archiveAgentSession(
      uid,
      wellFormed(scopeKey),
      sessionTitle(record.messages),
      asBackEndRecord(record),
    );
    return uid;
  } catch (error) {
    console.warn(`archiving the conversation of ${scopeKey} failed`, error);
    return null;
  }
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
