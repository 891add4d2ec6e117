// Joins the lexical hits and the back end's semantic hits into one list of corpus entries.
import type { ScoredId } from "../../lib/types";
import { entryKey, issueIdOf, type SearchEntry } from "./corpus";
import { fuseRankings } from "./fusion";
import type { LexicalHit } from "./lexical";

export interface CorpusIndex {
  /** Every entry holding an id, one per project holding it, in corpus order. */
  byId: Map<string, SearchEntry[]>;
}

export function indexCorpus(corpus: readonly SearchEntry[]): CorpusIndex {
  const byId = new Map<string, SearchEntry[]>();
  for (const entry of corpus) {
    const id = issueIdOf(entry);
    const list = byId.get(id);
    if (!list) {
      byId.set(id, [entry]);
      continue;
    }
    // A cache that lists an issue twice: the later copy replaces the earlier one.
    const same = list.findIndex((other) => other.projectPath === entry.projectPath);
    if (same === -1) list.push(entry);
    else list[same] = entry;
  }
  return { byId };
}

/**
 * Reciprocal rank fusion of the lexical hits and the semantic hits, mapped to the corpus: a
 * semantic hit counts for every entry that holds its id, one that no entry holds is dropped.
 */
export function fuseSearchResults(
  index: CorpusIndex,
  lexical: readonly LexicalHit[],
  semantic: readonly ScoredId[],
  limit: number,
): SearchEntry[] {
  if (lexical.length === 0 && semantic.length === 0) return [];
  const entryOf = new Map<string, SearchEntry>();
  const keyOf = (entry: SearchEntry) => {
    const key = entryKey(entry);
    entryOf.set(key, entry);
    return key;
  };
  const current = (hit: SearchEntry) =>
    index.byId.get(issueIdOf(hit))?.find((entry) => entry.projectPath === hit.projectPath) ?? hit;
  const lexicalKeys = lexical.map((hit) => keyOf(current(hit)));
  const semanticKeys = semantic.map((hit) => (index.byId.get(hit.id) ?? []).map(keyOf));
  const results: SearchEntry[] = [];
  for (const { id: key } of fuseRankings([lexicalKeys, semanticKeys])) {
    if (results.length >= limit) break;
    const entry = entryOf.get(key);
    if (entry) results.push(entry);
  }
  return results;
}
