import { useEffect, type RefObject } from "react";
import { autoScrollStep, NO_INTENT, nextIntent, scrollRangeOf, type Point, type ScrollIntent } from "../dnd";

/**
 * While `dragging`, scrolls the board's scrollers (the row and the open columns' bodies) once a
 * frame when the pointer is in one of their edge bands. The pointer is the one the collision
 * detection last saw; the scrollers are read afresh each frame, so columns that open or close
 * during the drag take part at once.
 */
export function useEdgeAutoScroll(
  dragging: boolean,
  pointer: RefObject<Point | null>,
  scrollers: () => Iterable<HTMLElement>,
): void {
  useEffect(() => {
    if (!dragging) return;
    let intent: ScrollIntent = NO_INTENT;
    let previous: Point | null = null;
    let frame = requestAnimationFrame(function step() {
      const at = pointer.current;
      if (at !== null) {
        intent = nextIntent(intent, previous, at);
        previous = at;
        for (const element of scrollers()) {
          const move = autoScrollStep(element.getBoundingClientRect(), () => scrollRangeOf(element), at, intent);
          if (move.x !== 0 || move.y !== 0) element.scrollBy(move.x, move.y);
        }
      }
      frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [dragging, pointer, scrollers]);
}
