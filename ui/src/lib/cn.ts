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
 * A component's own classes with a caller's `className` merged in, or its own as written when the
 * caller gives none. The own classes never conflict among themselves, so nothing is lost; and the
 * components of the first screen (the header's logo and key cap) then do not call the merger,
 * whose first call builds its tables, before that screen is painted.
 */
export function withCallerClasses(own: string, className: string | undefined): string {
  return className ? cn(own, className) : own;
}

/**
 * Builds the merger's tables, which its first call would otherwise build (about 15 ms of a cold
 * page's script): called once the first screen is drawn, so that neither it nor the next page's
 * first render waits for them.
 */
export function prepareClassMerge(): void {
  merge("");
}
