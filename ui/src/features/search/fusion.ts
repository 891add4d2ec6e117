// Reciprocal rank fusion of several rankings into one.

export interface FusedId {
  id: string;
  score: number;
}

/**
 * One ranking, best first. A position may hold several ids that share it: a semantic hit names
 * an issue id alone, and every project that holds that id gets the hit's rank.
 */
export type Ranking = readonly (string | readonly string[])[];

export const FUSION_K = 60;

/**
 * Each id collects 1 / (k + r + 1) for every position r (0-based) it holds in a ranking. Best
 * first; equal scores by the first ranking that holds the id, then in the order first met.
 */
export function fuseRankings(lists: readonly Ranking[], k = FUSION_K): FusedId[] {
  const byId = new Map<string, { score: number; list: number; seq: number }>();
  lists.forEach((list, listIndex) => {
    list.forEach((item, r) => {
      const points = 1 / (k + r + 1);
      for (const id of typeof item === "string" ? [item] : item) {
        const seen = byId.get(id);
        if (seen) seen.score += points;
        else byId.set(id, { score: points, list: listIndex, seq: byId.size });
      }
    });
  });
  return [...byId.entries()]
    .sort(([, a], [, b]) => b.score - a.score || a.list - b.list || a.seq - b.seq)
    .map(([id, { score }]) => ({ id, score }));
}
