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
