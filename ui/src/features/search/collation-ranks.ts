// The places of a list of texts in the locale's collation order, worked out a slice at a time (a
// merge sort that can stop after any merge step and go on later), so that a keystroke can order
// ties by comparing two numbers instead of two texts. Texts that collate alike share a rank.

// Merge steps between two looks at the clock.
const STEPS_PER_LOOK = 1024;

export interface CollationRanks {
  /** Works on while `more` says there is time (asked now and then); returns true once done. */
  step(more: () => boolean): boolean;
  /** Each text's rank once done, else null: a lower rank collates before a higher one. */
  ranks(): Int32Array | null;
}

export function collationRanks(texts: readonly string[], collator: Intl.Collator): CollationRanks {
  const n = texts.length;
  const before = (a: number, b: number) => {
    const order = collator.compare(texts[a]!, texts[b]!);
    return order < 0 || (order === 0 && a < b);
  };
  let from = Int32Array.from({ length: n }, (_, i) => i);
  let into = new Int32Array(n);
  // The merge under way: runs of `width` in `from` merged pairwise into `into`.
  let width = 1;
  let start = 0;
  let left = 0;
  let right = 0;
  let out = 0;
  let pairOpen = false;
  // Then the ranks, given in sorted order.
  let ranked = n === 0 ? 0 : -1;
  let result: Int32Array | null = n === 0 ? new Int32Array(0) : null;
  const ranks = new Int32Array(n);

  function mergeSteps(budget: number): number {
    while (budget > 0 && width < n) {
      if (!pairOpen) {
        if (start >= n) {
          [from, into] = [into, from];
          width *= 2;
          start = 0;
          continue;
        }
        left = start;
        right = Math.min(start + width, n);
        out = start;
        pairOpen = true;
      }
      const mid = Math.min(start + width, n);
      const end = Math.min(start + 2 * width, n);
      while (budget > 0 && (left < mid || right < end)) {
        if (right >= end || (left < mid && !before(from[right]!, from[left]!))) into[out++] = from[left++]!;
        else into[out++] = from[right++]!;
        budget -= 1;
      }
      if (left >= mid && right >= end) {
        pairOpen = false;
        start = end;
      }
    }
    return budget;
  }

  function rankSteps(budget: number): number {
    if (ranked < 0) {
      ranks[from[0]!] = 0;
      ranked = 1;
    }
    while (budget > 0 && ranked < n) {
      const previous = from[ranked - 1]!;
      const current = from[ranked]!;
      ranks[current] = collator.compare(texts[previous]!, texts[current]!) === 0 ? ranks[previous]! : ranked;
      ranked += 1;
      budget -= 1;
    }
    if (ranked === n) result = ranks;
    return budget;
  }

  return {
    step(more) {
      while (result === null) {
        let budget = STEPS_PER_LOOK;
        if (width < n) budget = mergeSteps(budget);
        if (width >= n && budget > 0) rankSteps(budget);
        if (result === null && !more()) return false;
      }
      return true;
    },
    ranks: () => result,
  };
}
