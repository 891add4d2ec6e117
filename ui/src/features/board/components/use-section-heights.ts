import { useCallback, useLayoutEffect, useRef } from "react";

export const SECTION_HEIGHT_MS = 420;
const EASING = "cubic-bezier(0.4, 0, 0.2, 1)";

/**
 * Animates the epic area's sections (the strip stack, the main board) from their old to their new
 * height when the expanded board changes. Returns the registration of a section by key.
 */
export function useSectionHeights(expanded: string, reducedMotion: boolean) {
  const elements = useRef(new Map<string, HTMLElement>());
  const heights = useRef(new Map<string, number>());
  const animations = useRef(new Map<string, Animation>());
  const refs = useRef(new Map<string, (element: HTMLElement | null) => void>());
  const lastExpanded = useRef(expanded);

  useLayoutEffect(() => {
    const changed = lastExpanded.current !== expanded;
    lastExpanded.current = expanded;
    for (const [key, element] of elements.current) {
      const height = element.getBoundingClientRect().height;
      const old = heights.current.get(key);
      heights.current.set(key, height);
      if (!changed || reducedMotion || old === undefined || Math.abs(height - old) < 2) continue;
      if (typeof element.animate !== "function") continue;
      animations.current.get(key)?.cancel();
      element.style.flex = "none";
      element.style.overflow = "hidden";
      const animation = element.animate([{ height: `${old}px` }, { height: `${height}px` }], {
        duration: SECTION_HEIGHT_MS,
        easing: EASING,
      });
      animations.current.set(key, animation);
      const clear = () => {
        if (animations.current.get(key) !== animation) return;
        animations.current.delete(key);
        element.style.flex = "";
        element.style.overflow = "";
      };
      animation.onfinish = clear;
      animation.oncancel = clear;
    }
  });

  return useCallback((key: string) => {
    let ref = refs.current.get(key);
    if (!ref) {
      ref = (element: HTMLElement | null) => {
        if (element) elements.current.set(key, element);
        else {
          elements.current.delete(key);
          heights.current.delete(key);
        }
      };
      refs.current.set(key, ref);
    }
    return ref;
  }, []);
}
