/** The part of an issue id after its last "-" (the whole id when it has none); "" for a non-text. */
export function shortId(value: unknown): string {
  if (typeof value !== "string") return "";
  const dash = value.lastIndexOf("-");
  return dash === -1 ? value : value.slice(dash + 1);
}
