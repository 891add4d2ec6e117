// Loading stored conversations into the query cache, scope by scope. Before the first render only
// their summaries are loaded (which scopes hold a conversation, and how long it is); a scope's
// messages are loaded when its chat mounts, so that a long conversation never holds up a page.
// The cache entry ["agent-sessions"] maps each loaded scope key to its conversation.
//
// A scope's stored state is known once its conversation is loaded, or once the summaries are
// known and name no conversation for it. While it is unknown (a load failed), nothing is saved or
// cleared there (either could overwrite a conversation the page never saw) and the load is tried
// again until it succeeds.
import type { QueryClient } from "@tanstack/react-query";
import { queryKeys } from "../../lib/api";
import { writerOf } from "./scope-writers";
import { listAgentSessions, loadAgentSessionRecord } from "./session-api";
import { forgetLoad, loadSucceeded, markLoaded, RETRIED_LOAD, tryLoad, type RetriedLoadKey } from "./retried-load";
import { adoptStoredMessages, isStoredRecord, markStoredRecord } from "./stored-forms";
import { readStoredSession } from "./stored-messages";
import type { AgentSession, AgentSessionMap } from "./types";

export { FIRST_RETRY_MS, LONGEST_RETRY_MS } from "./retried-load";

/** What the database holds of a scope before its messages are loaded. */
export interface StoredSummary {
  messageCount: number;
  sdkSessionId: string | null;
  cost: number | null;
  updatedAt: number | null;
  revision: string | null;
}

interface Loads {
  summaryOf: Map<string, StoredSummary>;
  listeners: Set<() => void>;
}

const SUMMARIES: RetriedLoadKey = [RETRIED_LOAD, "summaries"];
const scopeLoad = (scopeKey: string): RetriedLoadKey => [RETRIED_LOAD, "scope", scopeKey];

const loads = new WeakMap<QueryClient, Loads>();

function loadsOf(client: QueryClient): Loads {
  let state = loads.get(client);
  if (!state) {
    // The map is replaced whole on every change; comparing a long conversation with its previous
    // copy value by value (to keep unchanged parts) costs more than it saves.
    client.setQueryDefaults(queryKeys.agentSessions, { structuralSharing: false });
    // A client that was never preloaded (a test, a page without the start sequence) counts as
    // knowing every scope once it holds a map: those in it are loaded, the others hold nothing.
    if (client.getQueryData(queryKeys.agentSessions) !== undefined) markLoaded(client, SUMMARIES);
    state = { summaryOf: new Map(), listeners: new Set() };
    loads.set(client, state);
  }
  return state;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function notify(state: Loads): void {
  for (const listener of [...state.listeners]) listener();
}

function sessionMap(client: QueryClient): Record<string, unknown> {
  const map = client.getQueryData<unknown>(queryKeys.agentSessions);
  return isObject(map) ? map : {};
}

/** A new map with the scope set to the record, or removed when none is given. */
export function setAgentSnapshot(client: QueryClient, scopeKey: string, record?: AgentSession | null): void {
  const next: Record<string, unknown> = { ...sessionMap(client) };
  if (record) next[scopeKey] = record;
  else delete next[scopeKey];
  client.setQueryData(queryKeys.agentSessions, next as AgentSessionMap);
}

/** The stored conversation of a scope, or null when there is none (or none loaded) or it is not one. */
export function getAgentSession(client: QueryClient, scopeKey: string): AgentSession | null {
  const value = sessionMap(client)[scopeKey];
  if (isStoredRecord(value)) return value;
  return readStoredSession(value, `stored conversation ${scopeKey}`);
}

function readSummary(value: unknown): StoredSummary | null {
  if (!isObject(value)) return null;
  const count = value.messageCount;
  if (typeof count !== "number" || !Number.isInteger(count) || count < 0) return null;
  return {
    messageCount: count,
    sdkSessionId: typeof value.sdkSessionId === "string" ? value.sdkSessionId : null,
    cost: typeof value.cost === "number" && Number.isFinite(value.cost) ? value.cost : null,
    updatedAt: typeof value.updatedAt === "number" ? value.updatedAt : null,
    revision: typeof value.revision === "string" ? value.revision : null,
  };
}

/** Takes a loaded conversation (or none) as what the database holds of the scope. */
function adopt(client: QueryClient, scopeKey: string, loaded: unknown): void {
  const record = readStoredSession(loaded, `stored conversation ${scopeKey}`);
  if (!record || !isObject(loaded)) {
    setAgentSnapshot(client, scopeKey, null);
    return;
  }
  adoptStoredMessages(record.messages);
  setAgentSnapshot(client, scopeKey, markStoredRecord(record));
  // The page's next save sends only what it changes over this, when it read every stored message.
  const whole = Array.isArray(loaded.messages) && loaded.messages.length === record.messages.length;
  if (typeof loaded.revision === "string" && whole) {
    writerOf(client, scopeKey).stored = { revision: loaded.revision, messages: record.messages };
  }
}

/**
 * Loads the summaries of every live conversation before the first render. Never fails: when the
 * back end cannot answer, every scope stays unknown until a retry succeeds or its own load does.
 * `list` makes the call (each try calls it again).
 */
export async function preloadAgentSessions(client: QueryClient, list: () => Promise<unknown> = listAgentSessions): Promise<void> {
  const state = loadsOf(client);
  if (client.getQueryData(queryKeys.agentSessions) === undefined) client.setQueryData(queryKeys.agentSessions, {});
  forgetLoad(client, SUMMARIES);
  await tryLoad(
    client,
    SUMMARIES,
    "the agent sessions",
    async () => {
      const listed: unknown = await list();
      if (!isObject(listed)) throw new Error("the back end answered no session map");
      for (const [scopeKey, value] of Object.entries(listed)) {
        const summary = readSummary(value);
        if (!summary || loadSucceeded(client, scopeLoad(scopeKey))) continue;
        state.summaryOf.set(scopeKey, summary);
        // A conversation without messages is known from its summary alone.
        if (summary.messageCount === 0) {
          adopt(client, scopeKey, { ...summary, messages: [] });
          markLoaded(client, scopeLoad(scopeKey));
        }
      }
    },
    () => notify(state),
  );
}

/** Whether the summaries of the stored conversations are known (their load succeeded). */
export function agentSessionsLoaded(client: QueryClient): boolean {
  loadsOf(client);
  return loadSucceeded(client, SUMMARIES);
}

/** Whether what the database holds for the scope is known: loaded, or nothing. */
export function agentSessionKnown(client: QueryClient, scopeKey: string): boolean {
  const state = loadsOf(client);
  if (loadSucceeded(client, scopeLoad(scopeKey))) return true;
  return loadSucceeded(client, SUMMARIES) && !state.summaryOf.has(scopeKey);
}

/** How many messages the scope's stored conversation holds, loaded or not (0 for none). */
export function storedMessageCount(client: QueryClient, scopeKey: string): number {
  const loaded = getAgentSession(client, scopeKey);
  if (loaded) return loaded.messages.length;
  return loadsOf(client).summaryOf.get(scopeKey)?.messageCount ?? 0;
}

/**
 * Loads the scope's stored conversation into the cache unless it is known already; answers
 * whether it is known now. A failed load is tried again later by itself.
 */
export function loadAgentSession(client: QueryClient, scopeKey: string): Promise<boolean> {
  if (agentSessionKnown(client, scopeKey)) return Promise.resolve(true);
  const state = loadsOf(client);
  return tryLoad(
    client,
    scopeLoad(scopeKey),
    `the conversation of ${scopeKey}`,
    async () => {
      const loaded: unknown = await loadAgentSessionRecord(scopeKey);
      if (loaded !== null && !isObject(loaded)) throw new Error("the back end answered no conversation");
      adopt(client, scopeKey, loaded);
    },
    () => notify(state),
  );
}

/** Calls `listener` whenever a load of stored conversations has settled. */
export function onAgentSessionsChange(client: QueryClient, listener: () => void): () => void {
  const state = loadsOf(client);
  state.listeners.add(listener);
  return () => state.listeners.delete(listener);
}
