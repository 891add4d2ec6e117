import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { collationRanks } from "./collation-ranks";

const collator = new Intl.Collator();

/** The texts' indexes by rank then index, and whether equal ranks are exactly the equal-collating texts. */
function check(texts: string[], ranks: Int32Array) {
  for (let a = 0; a < texts.length; a++) {
    for (let b = 0; b < texts.length; b++) {
      expect(Math.sign(ranks[a]! - ranks[b]!)).toBe(Math.sign(collator.compare(texts[a]!, texts[b]!)));
    }
  }
}

describe("collation ranks", () => {
  it("order like the collator, alike texts sharing a rank, also when worked out in the smallest slices", () => {
    const pieces = ["a", "A", "b", "ä", "Ä", "ae", "z", " ", "é", "e\u0301", "ß", "ss", "1", "10", "2"];
    const text = fc.array(fc.constantFrom(...pieces), { maxLength: 4 }).map((parts) => parts.join(""));
    fc.assert(
      fc.property(fc.array(text, { maxLength: 60 }), fc.boolean(), (texts, sliced) => {
        const job = collationRanks(texts, collator);
        let looks = 0;
        while (!job.step(() => !sliced)) looks += 1;
        expect(looks).toBeLessThanOrEqual(texts.length * 8 + 1);
        check(texts, job.ranks()!);
      }),
      { numRuns: 300 },
    );
  });

  it("has no ranks before it is done", () => {
    const texts = Array.from({ length: 5000 }, (_, n) => `title ${(n * 7919) % 5000}`);
    const job = collationRanks(texts, collator);
    expect(job.step(() => false)).toBe(false);
    expect(job.ranks()).toBeNull();
    while (!job.step(() => true));
    const ranks = job.ranks()!;
    expect(ranks[texts.indexOf("title 0")]).toBe(0);
  });
});
