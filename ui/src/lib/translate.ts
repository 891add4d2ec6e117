import { useLingui } from "@lingui/react";
import { useCallback } from "react";

export type MessageValues = Record<string, unknown>;

// Every visible text is looked up by a dotted id with its English default, as
// `t("error.retry", "Try again")` or `<Trans id="onboarding.description" message="…" components={…} />`;
// each id belongs in both catalogues (src/locales/en and src/locales/de), which a test checks by
// reading the sources for these three forms: a call of t with the id as a literal first argument,
// an id attribute, and an id key in an object literal.

/**
 * A translation function for views: the text of `id` in the active language, or the English
 * default when the catalogue lacks the id. Re-renders the caller when the language changes.
 */
export function useT() {
  const { _ } = useLingui();
  return useCallback((id: string, message: string, values?: MessageValues) => _({ id, message, values }), [_]);
}
