import { SCROLL_EDGE_FADE_PX, type ScrollEdges, type ScrollOrientation } from "../../../lib/scroll-edge";
import { cn } from "../../../lib/cn";

// The board's scrollers fade out at an edge beyond which more lies. The fade is painted over the
// scroller, from the colour behind its content to transparent, instead of masking the scroller:
// a mask makes the browser draw everything the scroller shows into a surface of its own and blend
// it again on every frame, which on a long column cost more than a frame's time whenever it
// scrolled or a card was dragged over it.

/** What lies behind a scroller's content: a column's tinted body, or the page. */
export type FadeGround = "column" | "page";

/** The colour of a column's body (the card colour at 40% over the page) and of the page. */
export const FADE_GROUND_COLOUR: Record<FadeGround, string> = {
  column: "color-mix(in srgb, var(--card) 40%, var(--background))",
  page: "var(--background)",
};

export function edgeFadeGradient(orientation: ScrollOrientation, edge: "start" | "end", ground: FadeGround): string {
  const towards =
    orientation === "vertical" ? (edge === "start" ? "to bottom" : "to top") : edge === "start" ? "to right" : "to left";
  return `linear-gradient(${towards}, ${FADE_GROUND_COLOUR[ground]}, transparent)`;
}

interface EdgeFadeProps {
  orientation: ScrollOrientation;
  edges: ScrollEdges;
  ground: FadeGround;
  /** Extra classes for the end piece (a column's bottom follows the rounded corners). */
  endClassName?: string;
}

/**
 * The two fades of one scroller; place it beside the scroller in a positioned box of the same
 * size. They take no pointer events, so drags and clicks reach the cards under them.
 */
export function EdgeFade({ orientation, edges, ground, endClassName }: EdgeFadeProps) {
  const vertical = orientation === "vertical";
  const size = vertical ? { height: SCROLL_EDGE_FADE_PX } : { width: SCROLL_EDGE_FADE_PX };
  const piece = (edge: "start" | "end") =>
    edges[edge] ? (
      <div
        aria-hidden="true"
        data-edge-fade={edge}
        className={cn(
          "pointer-events-none absolute z-10",
          vertical ? "inset-x-0" : "inset-y-0",
          edge === "start" ? (vertical ? "top-0" : "left-0") : vertical ? "bottom-0" : "right-0",
          edge === "end" && endClassName,
        )}
        style={{ ...size, backgroundImage: edgeFadeGradient(orientation, edge, ground) }}
      />
    ) : null;
  return (
    <>
      {piece("start")}
      {piece("end")}
    </>
  );
}
