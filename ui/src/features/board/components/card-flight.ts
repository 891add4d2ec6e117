// Card flights: a copy of a card that flies up into (or down out of) the strip above the board.
export const CARD_FLIGHT_MS = 600;
const EASING = "cubic-bezier(0.4, 0, 0.2, 1)";

function flyingCopy(element: HTMLElement, rect: DOMRect, topOffset: number): HTMLElement {
  const copy = element.cloneNode(true) as HTMLElement;
  copy.classList.remove("card-pending");
  copy.setAttribute("aria-hidden", "true");
  Object.assign(copy.style, {
    position: "fixed",
    left: `${rect.left}px`,
    top: `${rect.top - topOffset}px`,
    width: `${rect.width}px`,
    height: `${rect.height}px`,
    margin: "0",
    zIndex: "60",
    pointerEvents: "none",
    boxShadow: "0 18px 40px -12px rgba(0,0,0,0.45)",
  });
  document.body.appendChild(copy);
  return copy;
}

function fly(copy: HTMLElement, frames: Keyframe[]): () => void {
  if (typeof copy.animate !== "function") {
    copy.remove();
    return () => {};
  }
  const animation = copy.animate(frames, { duration: CARD_FLIGHT_MS, easing: EASING, fill: "both" });
  const stop = () => {
    animation.cancel();
    copy.remove();
  };
  animation.onfinish = () => copy.remove();
  return stop;
}

/** Flies a copy of the card up towards `targetTop` (viewport pixels), fading out at the end. */
export function flyCardOut(element: HTMLElement, targetTop: number): () => void {
  const rect = element.getBoundingClientRect();
  if (rect.width === 0 || rect.height === 0) return () => {};
  const copy = flyingCopy(element, rect, 0);
  const travel = Math.min(0, targetTop - rect.bottom);
  return fly(copy, [
    { transform: "translateY(0)", opacity: 1, offset: 0 },
    { transform: `translateY(${travel * 0.7}px)`, opacity: 1, offset: 0.6 },
    { transform: `translateY(${travel}px)`, opacity: 0, offset: 1 },
  ]);
}

/** Flies a copy down into the card from above it, uncovering the card at the end. */
export function flyCardIn(element: HTMLElement, offset = 0): () => void {
  const rect = element.getBoundingClientRect();
  if (rect.width === 0 || rect.height === 0) return () => {};
  const copy = flyingCopy(element, rect, offset);
  const column = element.closest<HTMLElement>("[data-column]");
  const top = column ? column.getBoundingClientRect().top : rect.top - 60;
  const travel = Math.min(0, top - rect.bottom);
  return fly(copy, [
    { transform: `translateY(${travel}px)`, opacity: 0, offset: 0 },
    { transform: `translateY(${travel / 2}px)`, opacity: 1, offset: 0.4 },
    { transform: "translateY(0)", opacity: 0, offset: 1 },
  ]);
}
