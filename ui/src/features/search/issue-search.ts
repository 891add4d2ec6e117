// Joins the lexical hits and the back end's semantic hits into one list of corpus entries.
import type { ScoredId } from "../../lib/types";
import { entryKey, issueIdOf, type SearchEntry } from "./corpus";
import { fuseRankings } from "./fusion";
import type { LexicalHit } from "./lexical";

export interface CorpusIndex {
  byKey: Map<string, SearchEntry>;
  /** Every entry holding an id, in corpus order (one per project holding it). */
  byId: Map<string, SearchEntry[]>;
}

export function indexCorpus(corpus: readonly SearchEntry[]): CorpusIndex {
  const byKey = new Map<string, SearchEntry>();
  const byId = new Map<string, SearchEntry[]>();
  for (const entry of corpus) {
    const key = entryKey(entry);
    const id = issueIdOf(entry);
    const previous = byKey.get(key);
    byKey.set(key, entry); // a later copy of the same issue replaces an earlier one
    const list = byId.get(id);
    if (!list) byId.set(id, [entry]);
    else if (previous) list[list.indexOf(previous)] = entry;
    else list.push(entry);
  }
  return { byKey, byId };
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
  const lexicalKeys = lexical.map(entryKey);
  const semanticKeys = semantic.map((hit) => (index.byId.get(hit.id) ?? []).map(entryKey));
  const results: SearchEntry[] = [];
  for (const { id: key } of fuseRankings([lexicalKeys, semanticKeys])) {
    if (results.length >= limit) break;
    const entry = index.byKey.get(key);
    if (entry) results.push(entry);
  }
  return results;
}
