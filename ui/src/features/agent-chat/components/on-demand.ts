// The chat's code that only some moments need (the composer's editor once the chat is opened, the
// Markdown view once there are messages), as a hook over the shared on-demand loader.
import { useEffect, useState } from "react";
import type { OnDemand } from "../../../lib/on-demand";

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
