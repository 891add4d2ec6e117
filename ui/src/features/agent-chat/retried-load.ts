// Loads that are tried until they succeed, as queries of the query client whose retry, with a
// delay that doubles up to a longest one, is the query library's own. A caller learns the outcome
// of the next try, not of the whole run; asking while a try waits for its retry makes it go now.
import type { Query, QueryClient } from "@tanstack/react-query";

export const FIRST_RETRY_MS = 2_000;
export const LONGEST_RETRY_MS = 60_000;

/** The first element of every key of these loads, so that other code can tell them apart. */
export const RETRIED_LOAD = "agent-session-load";

export type RetriedLoadKey = readonly [typeof RETRIED_LOAD, ...string[]];

interface Running {
  /** A try is running (the query fetches and is not waiting for its next try). */
  trying: boolean;
}

type LoadQuery = Query<boolean, Error, boolean, RetriedLoadKey>;

const running = new WeakMap<object, Running>();

function retryDelay(failures: number): number {
  return Math.min(FIRST_RETRY_MS * 2 ** failures, LONGEST_RETRY_MS);
}

function queryOf(
  client: QueryClient,
  key: RetriedLoadKey,
  what: string,
  load: () => Promise<void>,
  settled: () => void,
): LoadQuery {
  const cache = client.getQueryCache();
  const existing = cache.find<boolean, Error, boolean>({ queryKey: key, exact: true });
  if (existing && running.has(existing)) return existing as unknown as LoadQuery;
  const flags: Running = { trying: false };
  const query: LoadQuery = cache.build<boolean, Error, boolean, RetriedLoadKey>(client, {
    queryKey: key,
    queryFn: async () => {
      flags.trying = true;
      try {
        await load();
        return true;
      } finally {
        flags.trying = false;
      }
    },
    retry: true,
    retryDelay,
    networkMode: "always",
    gcTime: Infinity,
  });
  running.set(query, flags);
  // Each try's outcome, once, whoever waits for it.
  cache.subscribe((event) => {
    if ((event.query as unknown) !== query || event.type !== "updated") return;
    if (event.action.type === "failed") {
      console.warn(`loading ${what} failed; trying again later`, event.action.error);
      settled();
    } else if (event.action.type === "success" && !event.action.manual) {
      settled();
    }
  });
  return query;
}

/** Whether the load has succeeded (or was marked done). */
export function loadSucceeded(client: QueryClient, key: RetriedLoadKey): boolean {
  return client.getQueryState(key)?.status === "success";
}

/** Marks the load as done without running it. */
export function markLoaded(client: QueryClient, key: RetriedLoadKey): void {
  client.setQueryData(key, true);
}

/** Forgets the load: the next try starts a new run. */
export function forgetLoad(client: QueryClient, key: RetriedLoadKey): void {
  client.removeQueries({ queryKey: key, exact: true });
}

/**
 * Runs `load` until it succeeds: a try now (or the try under way), then after each failure another
 * after a delay. Answers whether that try succeeded; `settled` is called after every try.
 */
export function tryLoad(
  client: QueryClient,
  key: RetriedLoadKey,
  what: string,
  load: () => Promise<void>,
  settled: () => void,
): Promise<boolean> {
  if (loadSucceeded(client, key)) return Promise.resolve(true);
  const query = queryOf(client, key, what, load, settled);
  const flags = running.get(query)!;
  return new Promise<boolean>((resolve) => {
    const unsubscribe = client.getQueryCache().subscribe((event) => {
      if ((event.query as unknown) !== query || event.type !== "updated") return;
      if (event.action.type === "failed" || event.action.type === "success") {
        unsubscribe();
        resolve(event.action.type === "success");
      }
    });
    if (query.state.fetchStatus !== "idle" && !flags.trying) {
      // Waiting for its next try: that try goes now, and the delays start again from the first.
      void query.cancel({ silent: true });
    }
    if (query.state.fetchStatus === "idle" || !flags.trying) void query.fetch().catch(() => {});
  });
}
