/** The text lower-cased and split at every run of white space, without empty pieces. */
export function splitTerms(text: string): string[] {
  return text
    .toLowerCase()
    .split(/\s+/u)
    .filter((term) => term.length > 0);
}
