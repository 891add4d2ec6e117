/** The text of a failed call: the back end's error string, or the message of a thrown error. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}
