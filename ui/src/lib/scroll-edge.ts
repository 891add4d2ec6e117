import { useCallback, useEffect, useRef, useState, type CSSProperties, type DependencyList } from "react";

export type ScrollOrientation = "vertical" | "horizontal";
export interface ScrollEdges {
  start: boolean;
  end: boolean;
}

export const SCROLL_EDGE_FADE_PX = 28;
const TOLERANCE_PX = 1;

/** Which ends of a scroll range have more content beyond them. */
export function scrollEdges(position: number, viewport: number, content: number): ScrollEdges {
  return {
    start: position > TOLERANCE_PX,
    end: position + viewport < content - TOLERANCE_PX,
  };
}

export function scrollEdgeMask(orientation: ScrollOrientation, edges: ScrollEdges, fade: number): string {
  const direction = orientation === "vertical" ? "to bottom" : "to right";
  const first = edges.start ? "transparent" : "#000";
  const last = edges.end ? "transparent" : "#000";
  return `linear-gradient(${direction}, ${first} 0, #000 ${fade}px, #000 calc(100% - ${fade}px), ${last} 100%)`;
}

function sameValues(a: DependencyList, b: DependencyList): boolean {
  return a.length === b.length && a.every((value, index) => Object.is(value, b[index]));
}

function measure(element: HTMLElement, orientation: ScrollOrientation): ScrollEdges {
  return orientation === "vertical"
    ? scrollEdges(element.scrollTop, element.clientHeight, element.scrollHeight)
    : scrollEdges(element.scrollLeft, element.clientWidth, element.scrollWidth);
}

/**
 * Fades a scrolling element's content out only at an edge beyond which more content lies. The
 * edges are measured again on scrolling, on resizing, and after a render whose `deps` (what the
 * content's length depends on) differ from those of the render before.
 */
export function useScrollEdgeMask<T extends HTMLElement = HTMLDivElement>(
  orientation: ScrollOrientation,
  deps: DependencyList = [],
  fade: number = SCROLL_EDGE_FADE_PX,
) {
  const [element, setElement] = useState<T | null>(null);
  const [edges, setEdges] = useState<ScrollEdges>({ start: false, end: false });
  const ref = useCallback((node: T | null) => setElement(node), []);
  const latest = useRef(edges);
  const measuredDeps = useRef(deps);

  const update = useCallback(
    (target: T) => {
      const next = measure(target, orientation);
      if (next.start !== latest.current.start || next.end !== latest.current.end) {
        latest.current = next;
        setEdges(next);
      }
    },
    [orientation],
  );

  useEffect(() => {
    if (!element) return;
    const onChange = () => update(element);
    onChange();
    element.addEventListener("scroll", onChange, { passive: true });
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(onChange) : null;
    observer?.observe(element);
    return () => {
      element.removeEventListener("scroll", onChange);
      observer?.disconnect();
    };
  }, [element, update]);

  // After every render: cheap unless `deps` changed, when the content may have grown or shrunk.
  useEffect(() => {
    if (!element || sameValues(measuredDeps.current, deps)) return;
    measuredDeps.current = deps;
    update(element);
  });

  const image = scrollEdgeMask(orientation, edges, fade);
  const maskStyle: CSSProperties = { maskImage: image, WebkitMaskImage: image };
  return { ref, maskStyle, edges };
}
