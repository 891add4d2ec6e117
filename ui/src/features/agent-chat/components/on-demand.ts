// Code of the chat that only some moments need (the composer's editor once the chat is opened,
// the Markdown view once there are messages), fetched on demand and kept once it has arrived.
import { useEffect, useState } from "react";

export interface OnDemand<T> {
  /** The module when it has arrived, else null. */
  loaded(): T | null;
  /** Fetches the module once; a failed fetch is tried again by the next call. */
  load(): Promise<T>;
}

export function onDemand<T>(importer: () => Promise<T>): OnDemand<T> {
  let module: T | null = null;
  let pending: Promise<T> | null = null;
  return {
    loaded: () => module,
    load() {
      pending ??= importer().then(
        (value) => (module = value),
        (error: unknown) => {
          pending = null;
          throw error;
        },
      );
      return pending;
    },
  };
}

/**
 * The module when it has arrived, else null. A truthy `wanted` fetches it; after a failed fetch,
 * which leaves null, each new truthy value of `wanted` (a count of asks, say) tries again.
 */
export function useOnDemand<T>(source: OnDemand<T>, wanted: boolean | number): T | null {
  const [module, setModule] = useState<T | null>(source.loaded);
  useEffect(() => {
    if (!wanted || module !== null) return;
    let live = true;
    source.load().then(
      (value) => {
        if (live) setModule(() => value);
      },
      (error: unknown) => console.error("loading a part of the chat failed", error),
    );
    return () => {
      live = false;
    };
  }, [source, wanted, module]);
  return module ?? source.loaded();
}
