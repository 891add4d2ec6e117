// The last failed write of each scope's live conversation, so the chat can say that the database
// does not hold what the user sees (for example a conversation grown past the host's request
// limit). Only the outcome of the newest write that has settled counts; an older one settling
// later changes nothing (a scope's writes go out one after another, so that should not happen).
import type { QueryClient } from "@tanstack/react-query";

interface ScopeWrites {
  issued: number;
  settled: number;
  error: string | null;
}

interface FailureBook {
  scopes: Map<string, ScopeWrites>;
  listeners: Set<() => void>;
}

const books = new WeakMap<QueryClient, FailureBook>();

function bookOf(client: QueryClient): FailureBook {
  let book = books.get(client);
  if (!book) {
    book = { scopes: new Map(), listeners: new Set() };
    books.set(client, book);
  }
  return book;
}

function scopeOf(book: FailureBook, scopeKey: string): ScopeWrites {
  let scope = book.scopes.get(scopeKey);
  if (!scope) {
    scope = { issued: 0, settled: 0, error: null };
    book.scopes.set(scopeKey, scope);
  }
  return scope;
}

/**
 * Notes that a write of the scope starts; the returned function takes its outcome: the failure's
 * text, or null when the back end stored it.
 */
export function beginWrite(client: QueryClient, scopeKey: string): (error: string | null) => void {
  const book = bookOf(client);
  const ticket = ++scopeOf(book, scopeKey).issued;
  return (error) => {
    const scope = scopeOf(book, scopeKey);
    if (ticket < scope.settled) return;
    scope.settled = ticket;
    if (scope.error === error) return;
    scope.error = error;
    for (const listener of [...book.listeners]) listener();
  };
}

/** The text of the scope's failed write, or null while the newest settled write succeeded. */
export function saveFailure(client: QueryClient, scopeKey: string): string | null {
  return books.get(client)?.scopes.get(scopeKey)?.error ?? null;
}

export function onSaveFailureChange(client: QueryClient, listener: () => void): () => void {
  const book = bookOf(client);
  book.listeners.add(listener);
  return () => book.listeners.delete(listener);
}
