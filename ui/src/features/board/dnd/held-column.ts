import { useEffect, useState } from "react";
import type { LayoutColumnKey } from "../../issues";

/** A held column closes this long after its card stopped pending, counted down in steps. */
export const HELD_CLOSE_MS = 2000;
export const HELD_STEP_MS = 100;

/** A collapsed column kept open after a drop into it. */
export interface HeldColumn {
  column: LayoutColumnKey;
  cardId: string;
  /** The countdown left; null while the card is still pending. */
  closeInMs: number | null;
}

/** Starts the countdown once the held card is no longer the pending one; the same record otherwise. */
export function startCountdown(held: HeldColumn | null, pendingId: string | null): HeldColumn | null {
  if (held === null || held.closeInMs !== null || pendingId === held.cardId) return held;
  return { ...held, closeInMs: HELD_CLOSE_MS };
}

/** One step of the countdown; null (released) at zero. */
export function stepCountdown(held: HeldColumn | null): HeldColumn | null {
  if (held === null || held.closeInMs === null) return held;
  const left = held.closeInMs - HELD_STEP_MS;
  return left <= 0 ? null : { ...held, closeInMs: left };
}

/** The share of the countdown left for a column, for its pie; null when it is not counting down. */
export function countdownFraction(held: HeldColumn | null, column: string): number | null {
  if (held === null || held.column !== column || held.closeInMs === null) return null;
  return held.closeInMs / HELD_CLOSE_MS;
}

/** The held column of one board, counting down on its own once its card stops pending. */
export function useHeldColumn(pendingId: string | null) {
  const [held, setHeld] = useState<HeldColumn | null>(null);

  useEffect(() => {
    setHeld((current) => startCountdown(current, pendingId));
  }, [pendingId, held]);

  const closeInMs = held?.closeInMs ?? null;
  useEffect(() => {
    if (closeInMs === null) return;
    const timer = setTimeout(() => setHeld(stepCountdown), HELD_STEP_MS);
    return () => clearTimeout(timer);
  }, [closeInMs]);

  return { held, setHeld };
}
