import { clsx, type ClassValue } from "clsx";
import { extendTailwindMerge } from "tailwind-merge";

// The merger knows Tailwind's own scales; the style sheet's own radius token (`rounded-app`) must
// be made known, or an override such as `rounded-md` would stand beside it and the style sheet's
// order, not the caller's, would decide.
const merge = extendTailwindMerge({ extend: { theme: { radius: ["app"] } } });

/** Joins class values and lets a later utility class win over an earlier one for the same property. */
export function cn(...inputs: ClassValue[]): string {
  return merge(clsx(inputs));
}

/**
 * Builds the merger's tables, which its first call would otherwise build (about 15 ms of a cold
 * page's script): called once the first screen is drawn, so that neither it nor the next page's
 * first render waits for them.
 */
export function prepareClassMerge(): void {
  merge("");
}
