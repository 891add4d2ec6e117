// Each scope's writer: what the database holds from this page (its last save, or the conversation
// it loaded), and the queue that sends the scope's writes one after another.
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
  /** Settles once the newest write issued has settled; the next write starts after it. */
  queue: Promise<unknown>;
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
    writer = { stored: null, latest: 0, latestOutcome: Promise.resolve(true), queue: Promise.resolve() };
    scopes.set(scopeKey, writer);
  }
  return writer;
}

/** Runs the write once every earlier write of the scope has settled. */
export function enqueue<T>(writer: ScopeWriter, write: () => Promise<T>): Promise<T> {
  const run = writer.queue.then(write);
  writer.queue = run.catch(() => {});
  return run;
}
