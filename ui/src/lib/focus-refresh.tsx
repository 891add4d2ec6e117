import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { onFocusChanged } from "./platform";

export const MIN_TIME_AWAY_MS = 1000;
export const MIN_TIME_BETWEEN_BUMPS_MS = 2000;

/**
 * Decides, for each focus change, whether the return to the window should reload the pages:
 * only after at least 1 s away, and at most once per 2 s. Returns true when the tick is bumped.
 */
export function createFocusTicker() {
  let blurredAt: number | null = null;
  let lastBump = 0;
  return (focused: boolean, now: number): boolean => {
    if (!focused) {
      blurredAt = now;
      return false;
    }
    const away = blurredAt === null ? null : now - blurredAt;
    blurredAt = null;
    if (away === null || away < MIN_TIME_AWAY_MS || now - lastBump < MIN_TIME_BETWEEN_BUMPS_MS) return false;
    lastBump = now;
    return true;
  };
}

const FocusTickContext = createContext(0);

export function FocusRefreshProvider({ children }: { children: ReactNode }) {
  const [tick, setTick] = useState(0);

  useEffect(() => {
    const decide = createFocusTicker();
    return onFocusChanged((focused) => {
      if (decide(focused, Date.now())) setTick((value) => value + 1);
    });
  }, []);

  return <FocusTickContext.Provider value={tick}>{children}</FocusTickContext.Provider>;
}

/** Changes exactly when the pages should reload after the user came back to the window. */
export function useFocusRefreshTick(): number {
  return useContext(FocusTickContext);
}
