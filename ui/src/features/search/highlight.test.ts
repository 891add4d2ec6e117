import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { highlightMatches } from "./highlight";
import { splitTerms } from "./terms";

// Segments written as text with the matches in brackets.
function marked(text: string, terms: string[]): string {
  const segments = highlightMatches(text, terms);
  expect(segments.map((segment) => segment.text).join("")).toBe(text);
  return segments.map((segment) => (segment.match ? `[${segment.text}]` : segment.text)).join("");
}

describe("match highlighting", () => {
  it.each([
    { text: "Login page crashes", terms: ["login", "crash"], out: "[Login] page [crash]es" },
    { text: "aaaa", terms: ["aa"], out: "[aaaa]" },
    { text: "abcabc", terms: ["bc", "ca"], out: "a[bcabc]" },
    { text: "abcd", terms: ["ab", "cd"], out: "[abcd]" },
    { text: "no match", terms: ["zz"], out: "no match" },
    { text: "", terms: ["a"], out: "" },
    { text: "text", terms: [], out: "text" },
    { text: "text", terms: [""], out: "text" },
    { text: "Text", terms: ["TEX"], out: "[Tex]t" },
    // Accented letters that lower-case to one code unit keep every position.
    { text: "Größe Übersicht öffnen", terms: ["über", "Öff"], out: "Größe [Über]sicht [öff]nen" },
    // "İ" lower-cases to "i" and a combining dot: positions after it must still fit the text.
    { text: "İstanbul bug", terms: ["bug"], out: "İstanbul [bug]" },
    { text: "İİ fix İ", terms: ["fix"], out: "İİ [fix] İ" },
    { text: "Straße İst", terms: splitTerms("İST"), out: "Straße [İst]" },
    { text: "Straße İst", terms: ["ist"], out: "Straße İst" },
    // A match that covers only part of a folded character takes the whole character.
    { text: "xİy", terms: ["i"], out: "x[İ]y" },
    // Lower-casing honours the final sigma, as the lexical search's lower-casing does.
    { text: "ΟΔΟΣ οδός", terms: ["\u03bf\u03b4\u03bf\u03c3"], out: "ΟΔΟΣ οδός" },
    { text: "ΟΔΟΣ οδός", terms: ["\u03bf\u03b4\u03bf\u03c2"], out: "[ΟΔΟΣ] οδός" },
    { text: "emoji 🎉 then bug", terms: ["bug"], out: "emoji 🎉 then [bug]" },
  ])("$text with $terms gives $out", ({ text, terms, out }) => {
    expect(marked(text, terms)).toBe(out);
  });

  it("highlights with the terms of a typed query", () => {
    expect(marked("Board drag and drop", splitTerms("  DRAG\tdrop "))).toBe("Board [drag] and [drop]");
  });
});

describe("highlighting any text", () => {
  const pieces = ["a", "B", " ", "İ", "i", "ß", "Σ", "ς", "é", "e\u0301", "🎉", "x"];
  const text = fc.array(fc.constantFrom(...pieces), { maxLength: 12 }).map((parts) => parts.join(""));
  it("spells the text, never splits a character, and marks only parts whose folding holds a term", () => {
    fc.assert(
      fc.property(text, fc.array(text, { maxLength: 3 }), (value, rawTerms) => {
        const terms = rawTerms.flatMap(splitTerms);
        const segments = highlightMatches(value, terms);
        expect(segments.map((segment) => segment.text).join("")).toBe(value);
        for (const segment of segments) {
          if (value === "") continue; // the empty text is one empty segment
          expect(segment.text).not.toBe("");
          // No boundary falls inside a surrogate pair.
          const first = segment.text.charCodeAt(0);
          expect(first >= 0xdc00 && first <= 0xdfff).toBe(false);
          // A marked part holds a whole occurrence of a term (final sigma aside: alone, Σ folds to σ).
          if (segment.match && !segment.text.includes("Σ")) {
            expect(terms.some((term) => segment.text.toLowerCase().includes(term))).toBe(true);
          }
        }
        if (terms.length > 0 && terms.every((term) => !value.toLowerCase().includes(term))) {
          expect(segments.some((segment) => segment.match)).toBe(false);
        }
      }),
      { numRuns: 500 },
    );
  });
});
