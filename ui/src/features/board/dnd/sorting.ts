// How the cards of a column make room for the dragged one: the toolkit's vertical list strategy,
// reading as few rectangles as it can. Every edge the toolkit's rectangles give is worked out from
// the current scroll positions of the target's scrolling ancestors, and its own strategy read four
// edges of each drawn card (for the gap to its neighbours) on every render of a drag. The cards of
// a column stand a fixed gap apart, so only the dragged card reads edges here.
import type { SortingStrategy } from "@dnd-kit/sortable";
import { CARD_GAP_PX } from "./card-window";

type Transform = NonNullable<ReturnType<SortingStrategy>>;

const STAY: Transform = { x: 0, y: 0, scaleX: 1, scaleY: 1 };

/** The vertical list strategy for cards standing `gap` pixels apart. */
export function fixedGapListStrategy(gap: number = CARD_GAP_PX): SortingStrategy {
  return ({ activeIndex, activeNodeRect, index, rects, overIndex }) => {
    const active = rects[activeIndex] ?? activeNodeRect;
    if (!active) return null;
    if (index === activeIndex) {
      const over = rects[overIndex];
      if (!over) return null;
      const y = activeIndex < overIndex ? over.top + over.height - (active.top + active.height) : over.top - active.top;
      return { ...STAY, y };
    }
    // Only the height of the dragged card is read here: a plain value, no scroll positions.
    if (index > activeIndex && index <= overIndex) return { ...STAY, y: -active.height - gap };
    if (index < activeIndex && index >= overIndex) return { ...STAY, y: active.height + gap };
    return STAY;
  };
}

/** The strategy of the board's columns. */
export const columnSortingStrategy = fixedGapListStrategy();
