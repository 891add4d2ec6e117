// Each scope's writer: what the database holds from this page (its last save, or the conversation
// it loaded), and the writes of the scope, sent one after another as mutations of one scope of the
// query client's mutation cache.
import type { QueryClient } from "@tanstack/react-query";
import type { ChatMessage } from "./types";

export interface StoredSave {
  revision: string;
  messages: readonly ChatMessage[];
}

export interface ScopeWriter {
  /** What the database holds from this page's last write or load, when known: what a tail builds on. */
  stored: StoredSave | null;
  /** The number of the newest save or clear issued, and its outcome. */
  latest: number;
  latestOutcome: Promise<boolean>;
}

const writers = new WeakMap<QueryClient, Map<string, ScopeWriter>>();

export function writerOf(client: QueryClient, scopeKey: string): ScopeWriter {
  let scopes = writers.get(client);
  if (!scopes) {
    scopes = new Map();
    writers.set(client, scopes);
  }
  let writer = scopes.get(scopeKey);
  if (!writer) {
    writer = { stored: null, latest: 0, latestOutcome: Promise.resolve(true) };
    scopes.set(scopeKey, writer);
  }
  return writer;
}

/**
 * Runs the write once every earlier write of the scope has settled: mutations of one scope run one
 * after another, in the order they were issued. A settled write leaves the cache at once.
 */
export function enqueue<T>(client: QueryClient, scopeKey: string, write: () => Promise<T>): Promise<T> {
  const mutation = client.getMutationCache().build<T, unknown, void, unknown>(client, {
    mutationFn: write,
    scope: { id: `agent-session ${scopeKey}` },
    networkMode: "always",
    retry: false,
    gcTime: 0,
  });
  return mutation.execute();
}
