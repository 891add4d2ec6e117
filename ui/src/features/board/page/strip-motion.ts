// The looks of an epic strip through its arrival (rising out of the epic's card, widening, showing
// its text) and its leaving (narrowing back to the card, closing). Pure: the strip measures and
// times, this says what each phase looks like.
import type { CSSProperties } from "react";

export type StripPhase =
  /** Arrival: closed, the content over the card's place, transparent. */
  | "start"
  /** Arrival: open, the content at its place with the card's width. */
  | "rise"
  /** Arrival: full width. */
  | "wide"
  /** Arrival: the text shows. */
  | "text"
  /** At rest. */
  | "rest"
  /** Leaving: back to the card's place and width, text hidden. */
  | "narrow"
  /** Leaving: content gone, closing. */
  | "hidden";

/** Where the strip's content starts from: the epic card's place in the board row. */
export interface StripGeometry {
  left: number;
  width: number;
  /** The card's top minus the strip's top. */
  rise: number;
}

export const FALLBACK_GEOMETRY: StripGeometry = { left: 0, width: 288, rise: 0 };
export const FALLBACK_STRIP_HEIGHT_PX = 42;

export const STRIP_TIMES = {
  rise: 150,
  wide: 600,
  text: 300,
  open: 320,
  narrow: 180,
  hide: 480,
  gone: 480,
} as const;

const EASING = "cubic-bezier(0.4, 0, 0.2, 1)";
const MOVE_MS = 480;

export interface StripLook {
  section: CSSProperties;
  content: CSSProperties;
  /** Whether the content is there at all. */
  contentShown: boolean;
  textVisible: boolean;
}

/** The section's and the content's styles in one phase. */
export function stripLook(phase: StripPhase, geometry: StripGeometry, height: number, reduced: boolean): StripLook {
  const section: CSSProperties = reduced ? {} : { transition: `height ${MOVE_MS}ms ${EASING}`, overflow: "hidden" };
  const content: CSSProperties = reduced
    ? {}
    : {
        transition: ["transform", "opacity", "width", "margin-left"].map((name) => `${name} ${MOVE_MS}ms ${EASING}`).join(", "),
      };
  const atCard = { marginLeft: geometry.left, width: geometry.width };
  const full = { marginLeft: 0, width: "100%" };
  switch (phase) {
    case "start":
      return {
        section: { ...section, height: 0 },
        content: { ...content, ...atCard, transform: `translateY(${geometry.rise}px)`, opacity: 0 },
        contentShown: true,
        textVisible: false,
      };
    case "rise":
      return {
        section: { ...section, height },
        content: { ...content, ...atCard, transform: "translateY(0)", opacity: 1 },
        contentShown: true,
        textVisible: false,
      };
    case "wide":
      return {
        section: { ...section, height },
        content: { ...content, ...full, transform: "translateY(0)", opacity: 1 },
        contentShown: true,
        textVisible: false,
      };
    case "text":
      return {
        section: { ...section, height },
        content: { ...content, ...full, transform: "translateY(0)", opacity: 1 },
        contentShown: true,
        textVisible: true,
      };
    case "rest":
      // Full width in lengths a later narrowing can animate from.
      return { section: {}, content: { ...full }, contentShown: true, textVisible: true };
    case "narrow":
      return {
        section: { ...section, height },
        content: { ...content, ...atCard, opacity: 1 },
        contentShown: true,
        textVisible: false,
      };
    case "hidden":
      return { section: { ...section, height: 0 }, content: {}, contentShown: false, textVisible: false };
  }
}
