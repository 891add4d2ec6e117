import { distance, type Point } from "./geometry";

/** A press and release at most this far apart count as a click. */
export const CLICK_TOLERANCE_PX = 5;

/** Whether a release at `end` is a click; without a recorded press it always is. */
export function isClick(start: Point | null, end: Point): boolean {
  return start === null || distance(start, end) <= CLICK_TOLERANCE_PX;
}

/** The keys that open a focused card, as a click does. */
export function isOpenKey(key: string): boolean {
  return key === "Enter" || key === " ";
}
