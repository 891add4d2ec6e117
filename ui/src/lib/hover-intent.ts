import { useCallback, useEffect, useRef, useState } from "react";

export const HOVER_INTENT_DELAY_MS = 700;

/** Shows something for an element after the pointer rested on it, measured once per showing. */
export function useHoverIntent<T extends Element = HTMLElement>() {
  const ref = useRef<T | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [rect, setRect] = useState<DOMRect | null>(null);

  const cancel = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);

  const measure = useCallback(() => {
    if (ref.current) setRect(ref.current.getBoundingClientRect());
  }, []);

  const showWithIntent = useCallback(() => {
    cancel();
    timer.current = setTimeout(() => {
      timer.current = null;
      measure();
    }, HOVER_INTENT_DELAY_MS);
  }, [cancel, measure]);

  const showNow = useCallback(() => {
    cancel();
    measure();
  }, [cancel, measure]);

  const hide = useCallback(() => {
    cancel();
    setRect(null);
  }, [cancel]);

  useEffect(() => cancel, [cancel]);

  return { ref, rect, showWithIntent, showNow, hide };
}
