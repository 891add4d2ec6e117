// The chat sheet's width in CSS pixels, kept in local storage as decimal text.
import { readPreference, writePreference } from "../../lib/storage";

export const SHEET_WIDTH_KEY = "quarn.agentSheetWidth";
export const MIN_SHEET_WIDTH = 360;

/** At least 360 and at most 0.7 of the window's width; 360 wins in a narrow window. */
export function clampSheetWidth(width: number): number {
  return Math.max(MIN_SHEET_WIDTH, Math.min(width, window.innerWidth * 0.7));
}

/** The stored width when it is a finite number of at least 360; else a third of the window. */
export function readSheetWidth(): number {
  const stored = Number(readPreference(SHEET_WIDTH_KEY) ?? Number.NaN);
  if (Number.isFinite(stored) && stored >= MIN_SHEET_WIDTH) return stored;
  return clampSheetWidth(Math.round(window.innerWidth / 3));
}

export function storeSheetWidth(width: number): number {
  const clamped = clampSheetWidth(width);
  writePreference(SHEET_WIDTH_KEY, String(clamped));
  return clamped;
}
