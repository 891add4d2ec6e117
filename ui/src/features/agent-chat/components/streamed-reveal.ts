// Spreads the agent's text over the time between two deltas, one word at a time, and reveals the
// rest quickly once the reply has ended. Each word is due a delay after the one before it; a timer
// that fires late (the page was busy) reveals every word that has come due, so the reveal keeps
// its pace instead of falling further behind the stream with every late timer.
import { useEffect, useMemo, useRef, useState } from "react";
import { usePrefersReducedMotion } from "../../../lib/media-query";

export const REVEAL_MIN_MS = 14;
export const REVEAL_MAX_MS = 55;
export const REVEAL_AFTER_MS = 9;

/** Runs of non-white-space with the white space after them; white space alone only at the start. */
export function revealTokens(text: string): string[] {
  return text.match(/^\s+|\S+\s*/g) ?? [];
}

export function useStreamedReveal(text: string, streamingWanted: boolean): { tokens: string[]; revealed: number } {
  const reduced = usePrefersReducedMotion();
  const streaming = streamingWanted && !reduced;
  const tokens = useMemo(() => revealTokens(text), [text]);
  const [revealed, setRevealed] = useState(() => (streaming ? 0 : tokens.length));

  const delay = useRef(REVEAL_AFTER_MS);
  const lastChange = useRef<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // When the word the running timer is set for is due (a performance.now() time).
  const due = useRef(0);
  const total = useRef(tokens.length);
  total.current = tokens.length;
  const shown = useRef(revealed);
  shown.current = revealed;

  // The pace follows the deltas: the time since the last one over what is still hidden.
  useEffect(() => {
    if (!streaming) {
      delay.current = REVEAL_AFTER_MS;
      return;
    }
    const now = performance.now();
    const since = lastChange.current === null ? 0 : now - lastChange.current;
    lastChange.current = now;
    const hidden = Math.max(1, tokens.length - shown.current);
    delay.current = Math.min(REVEAL_MAX_MS, Math.max(REVEAL_MIN_MS, since / hidden));
  }, [text, streaming, tokens.length]);

  useEffect(() => {
    if (timer.current !== null || shown.current >= tokens.length) return;
    const step = () => {
      const now = performance.now();
      // The word this timer was set for, and every later one whose time has come meanwhile.
      let next = shown.current + 1;
      while (next < total.current && due.current + delay.current <= now) {
        due.current += delay.current;
        next += 1;
      }
      shown.current = next;
      setRevealed(next);
      if (next < total.current) {
        due.current += delay.current;
        timer.current = setTimeout(step, Math.max(0, due.current - now));
      } else {
        timer.current = null;
      }
    };
    due.current = performance.now() + delay.current;
    timer.current = setTimeout(step, delay.current);
  }, [tokens.length, revealed, streaming]);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    },
    [],
  );

  return { tokens, revealed: Math.min(revealed, tokens.length) };
}
