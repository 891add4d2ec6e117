// Work that a page's first draw does not need (the chat sheet with its editor, the palette's code,
// the class merger's tables) runs once that draw is on screen and the page has a quiet moment, so
// that it is neither fetched nor run before the page shows.
import { useEffect, useState } from "react";

// Without an idle callback (the desktop web view has none), this long after the frame by default.
const IDLE_FALLBACK_MS = 300;
// An idle callback that never comes (a page kept busy) still runs this late.
const IDLE_TIMEOUT_MS = 2000;

/** Runs `task` once the next frame has been drawn; returns the cancellation. */
export function afterFrame(task: () => void): () => void {
  let frame: number | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  // A task queued from an animation frame runs once that frame is out.
  if (typeof requestAnimationFrame === "function") frame = requestAnimationFrame(() => (timer = setTimeout(task, 0)));
  else timer = setTimeout(task, 0);
  return () => {
    if (frame !== undefined) cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
  };
}

/**
 * Runs `task` after the next frame has been drawn, in an idle moment (or `fallbackMs` after the
 * frame where the page has no idle callback); returns the cancellation.
 */
export function afterDrawWhenIdle(task: () => void, fallbackMs = IDLE_FALLBACK_MS): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let idle: number | undefined;
  const cancelFrame = afterFrame(() => {
    if (typeof requestIdleCallback === "function") idle = requestIdleCallback(task, { timeout: IDLE_TIMEOUT_MS });
    else timer = setTimeout(task, fallbackMs);
  });
  return () => {
    cancelFrame();
    if (timer !== undefined) clearTimeout(timer);
    if (idle !== undefined) cancelIdleCallback(idle);
  };
}

/** False until `drawn` has held through a drawn frame and an idle moment; then true for good. */
export function useIdleAfterDraw(drawn: boolean): boolean {
  const [idle, setIdle] = useState(false);
  useEffect(() => {
    if (!drawn || idle) return;
    return afterDrawWhenIdle(() => setIdle(true));
  }, [drawn, idle]);
  return idle;
}
