/** The text of a failure: an error's message, or the rejected value as text (the bridge rejects with strings). */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
