import { useLingui } from "@lingui/react";
import { useCallback } from "react";

export type MessageValues = Record<string, unknown>;

/**
 * A translation function for views: the text of `id` in the active language, or the English
 * default when the catalogue lacks the id. Re-renders the caller when the language changes.
 */
export function useT() {
  const { _ } = useLingui();
  return useCallback(
    (id: string, message: string, values?: MessageValues) => _({ id, message, values }),
    [_],
  );
}
