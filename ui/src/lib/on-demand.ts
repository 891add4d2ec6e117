// Code that only some moments need (the palette's panel, the chat's editor and Markdown view),
// fetched on demand and kept once it has arrived.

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
