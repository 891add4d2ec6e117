// Joins the lexical hits and the back end's semantic hits into one list of corpus entries.
import type { ScoredId } from "../../lib/types";
import { issueIdOf, type SearchEntry } from "./corpus";
import { fuseRankings } from "./fusion";
import type { LexicalHit } from "./lexical";

export interface CorpusIndex {
  /** One entry per issue id: of several entries with one id, the last in corpus order. */
  byId: Map<string, SearchEntry>;
}

export function indexCorpus(corpus: readonly SearchEntry[]): CorpusIndex {
  const byId = new Map<string, SearchEntry>();
  for (const entry of corpus) byId.set(issueIdOf(entry), entry);
  return { byId };
}

/**
 * Reciprocal rank fusion of the lexical and the semantic ranking, by issue id, mapped back to the
 * corpus: each id is listed once, as the entry the index holds for it; an id that the corpus
 * does not hold (another project's, an ignored project's) is dropped.
 */
export function fuseSearchResults(
  index: CorpusIndex,
  lexical: readonly LexicalHit[],
  semantic: readonly ScoredId[],
  limit: number,
): SearchEntry[] {
  if (lexical.length === 0 && semantic.length === 0) return [];
  const fused = fuseRankings([lexical.map(issueIdOf), semantic.map((hit) => hit.id)]);
  const results: SearchEntry[] = [];
  for (const { id } of fused) {
    if (results.length >= limit) break;
    const entry = index.byId.get(id);
    if (entry) results.push(entry);
  }
  return results;
}
