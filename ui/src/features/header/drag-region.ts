// The header is the window's title bar: a press on its free space moves the window, a press on
// one of its controls does not.
import type { MouseEvent } from "react";
import { startDragging } from "../../lib/platform";

const NOT_DRAGGING = "button, a, input, textarea, select, [role='menu'], [data-no-drag]";

export function pressStartsDrag(target: EventTarget | null, button: number): boolean {
  if (button !== 0) return false;
  if (typeof Element === "undefined" || !(target instanceof Element)) return false;
  return target.closest(NOT_DRAGGING) === null;
}

export function onDragRegionMouseDown(event: MouseEvent<HTMLElement>): void {
  if (!pressStartsDrag(event.target, event.button)) return;
  startDragging().catch(() => {
    // a window that cannot be dragged (no shell window) simply stays where it is
  });
}
