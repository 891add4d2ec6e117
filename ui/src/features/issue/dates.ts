// Dates of the meta row. The tracker's dates are text; one that does not read as a date is shown
// as it is rather than breaking the page.

export interface ShownDate {
  /** Day, abbreviated month and year; the raw text when it does not parse. */
  short: string;
  /** Date and time in full; the raw text when it does not parse. */
  full: string;
}

export function shownDate(value: string, locale?: string): ShownDate {
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return { short: value, full: value };
  return {
    short: date.toLocaleDateString(locale, { day: "numeric", month: "short", year: "numeric" }),
    full: date.toLocaleString(locale),
  };
}

/** A meta value worth showing: non-empty text, or a number or flag as text; else null. */
export function metaText(value: unknown): string | null {
  if (typeof value === "string") return value === "" ? null : value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return null;
}
