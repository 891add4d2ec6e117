// Marks the parts of a text that match search terms. Matching runs on the lower-cased text, whose
// length can differ from the original ("İ" lower-cases to two code units), so each lower-cased
// position is mapped back to the character it came from.

export interface HighlightSegment {
  text: string;
  match: boolean;
}

interface FoldedText {
  folded: string;
  /**
   * For each code unit of `folded`, the start and the end of the original character it came
   * from; null when every position of `folded` is that of the text.
   */
  start: Int32Array | null;
  end: Int32Array | null;
}

const SURROGATE = /[\ud800-\udfff]/;

/** The lower-cased text with, where its positions differ from the text's, the map back to them. */
export function foldCase(text: string): FoldedText {
  // Lower-casing the whole text honours context (a final sigma).
  const whole = text.toLowerCase();
  // Outside the surrogates every character is one code unit and lower-cases to at least one:
  // when the lengths agree, each lower-cased to exactly one and the positions stay as they are.
  // That holds for nearly every title, accented or not, and needs no map.
  if (whole.length === text.length && !SURROGATE.test(text)) return { folded: whole, start: null, end: null };
  const pieces: string[] = [];
  const starts: number[] = [];
  const ends: number[] = [];
  let offset = 0;
  for (const char of text) {
    const lower = char.toLowerCase();
    pieces.push(lower);
    for (let u = 0; u < lower.length; u++) {
      starts.push(offset);
      ends.push(offset + char.length);
    }
    offset += char.length;
  }
  // Where the whole text's lower-casing keeps the pieces' lengths, it is the one to search.
  const folded = whole.length === starts.length ? whole : pieces.join("");
  return { folded, start: Int32Array.from(starts), end: Int32Array.from(ends) };
}

export function highlightMatches(text: string, terms: readonly string[]): HighlightSegment[] {
  const whole = [{ text, match: false }];
  if (text === "" || terms.length === 0) return whole;
  const { folded, start, end } = foldCase(text);
  const startOf = (at: number) => (start ? start[at]! : at);
  const endOf = (at: number) => (end ? end[at]! : at + 1);
  const ranges: [number, number][] = [];
  for (const raw of terms) {
    const term = raw.toLowerCase();
    if (term === "") continue;
    let from = 0;
    for (;;) {
      const at = folded.indexOf(term, from);
      if (at === -1) break;
      const last = at + term.length - 1;
      ranges.push([startOf(at), endOf(last)]);
      from = at + term.length;
    }
  }
  if (ranges.length === 0) return whole;
  ranges.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const merged: [number, number][] = [];
  for (const range of ranges) {
    const previous = merged[merged.length - 1];
    if (previous && range[0] <= previous[1]) previous[1] = Math.max(previous[1], range[1]);
    else merged.push([range[0], range[1]]);
  }
  const segments: HighlightSegment[] = [];
  let cursor = 0;
  for (const [from, to] of merged) {
    if (from > cursor) segments.push({ text: text.slice(cursor, from), match: false });
    segments.push({ text: text.slice(from, to), match: true });
    cursor = to;
  }
  if (cursor < text.length) segments.push({ text: text.slice(cursor), match: false });
  return segments;
}
