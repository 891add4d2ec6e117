// Runs a job once the page's own loads are done: a long stored conversation is loaded after what
// the page shows first (its issues), so that neither the back end nor the page parses it while
// they are on their way. A page whose loads take long waits no longer than `longestWaitMs`.
import type { QueryClient } from "@tanstack/react-query";
import { RETRIED_LOAD } from "./retried-load";

export const LONGEST_WAIT_MS = 3_000;

/** Calls `job` once no query of the client is fetching (or after the longest wait); answers a cancel. */
export function afterPageQueries(client: QueryClient, job: () => void, longestWaitMs = LONGEST_WAIT_MS): () => void {
  let done = false;
  let unsubscribe: (() => void) | null = null;
  const finish = () => {
    if (done) return;
    done = true;
    cancel();
    job();
  };
  const settled = () => {
    // The chat's own loads of stored conversations (one may be waiting for its retry) are not the page's.
    if (client.isFetching({ predicate: (query) => query.queryKey[0] !== RETRIED_LOAD }) === 0) finish();
  };
  // A turn of the event loop first: the page's queries start fetching in its own effects.
  const first = setTimeout(() => {
    unsubscribe = client.getQueryCache().subscribe(settled);
    settled();
  }, 0);
  const longest = setTimeout(finish, longestWaitMs);
  function cancel() {
    clearTimeout(first);
    clearTimeout(longest);
    unsubscribe?.();
    unsubscribe = null;
  }
  return () => {
    done = true;
    cancel();
  };
}
