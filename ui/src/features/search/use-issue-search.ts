import { useEffect, useMemo } from "react";
import type { AppState } from "../../lib/types";
import { useCachedAppState } from "./cached-app-state";
import { buildProjectCorpus, buildSearchCorpus, type SearchEntry } from "./corpus";
import { fuseSearchResults, indexCorpus, type CorpusIndex } from "./issue-search";
import { lexicalSearch, prepareFirstKeys, prepareLexicalSearch, warmLexicalSearch } from "./lexical";
import { useDebouncedValue } from "./use-debounced-value";
import { useSemanticSearch } from "./use-semantic-search";

export const SEMANTIC_PAUSE_MS = 180;

// One corpus per application state and scope, shared by every search over that state: the
// palette, unmounted while closed, finds its corpus (and the prepared texts) again on reopening.
const corpora = new WeakMap<AppState, Map<string | undefined, SearchEntry[]>>();

function corpusFor(state: AppState | undefined, projectFilter: string | undefined): SearchEntry[] {
  if (!state) return [];
  let byScope = corpora.get(state);
  if (!byScope) {
    byScope = new Map();
    corpora.set(state, byScope);
  }
  let corpus = byScope.get(projectFilter);
  if (!corpus) {
    corpus = projectFilter === undefined ? buildSearchCorpus(state) : buildProjectCorpus(state, projectFilter);
    byScope.set(projectFilter, corpus);
  }
  return corpus;
}

const indexes = new WeakMap<readonly SearchEntry[], CorpusIndex>();

function indexFor(corpus: SearchEntry[]): CorpusIndex {
  let index = indexes.get(corpus);
  if (!index) {
    index = indexCorpus(corpus);
    indexes.set(corpus, index);
  }
  return index;
}

/**
 * Builds and prepares the corpus of a scope (all projects, or one) ahead of the first keystroke,
 * while `more` says there is time; returns true once it is ready.
 */
export function warmIssueSearch(state: AppState, projectFilter: string | undefined, more: () => boolean): boolean {
  const corpus = corpusFor(state, projectFilter);
  indexFor(corpus);
  return prepareLexicalSearch(corpus, more) && prepareFirstKeys(corpus, more);
}

export interface IssueSearchOptions {
  /** Search only this project (nothing when it is ignored). */
  projectFilter?: string;
  limit?: number;
  enabled?: boolean;
}

/**
 * Issues for a typed query, best first: the lexical hits at once on every keystroke, joined by
 * the back end's hits by meaning once the query has been still for 180 ms.
 */
export function useIssueSearch(
  query: string,
  { projectFilter, limit = 50, enabled = true }: IssueSearchOptions = {},
): SearchEntry[] {
  const state = useCachedAppState();
  const corpus = useMemo(() => corpusFor(state, projectFilter), [state, projectFilter]);
  const index = useMemo(() => indexFor(corpus), [corpus]);
  // Lower-case the texts while the user has not typed yet, not on the first keystroke.
  useEffect(() => {
    if (!enabled) return;
    const timer = setTimeout(() => warmLexicalSearch(corpus), 0);
    return () => clearTimeout(timer);
  }, [enabled, corpus]);
  const lexical = useMemo(() => (enabled ? lexicalSearch(corpus, query, limit) : []), [enabled, corpus, query, limit]);

  const settled = useDebouncedValue(query, SEMANTIC_PAUSE_MS);
  const semantic = useSemanticSearch(settled, {
    topK: limit,
    projectFilter: projectFilter ?? null,
    enabled: enabled && settled.trim() !== "",
  });
  // The hits of an earlier fetch of the same query do not stand in while it is fetched again.
  const semanticHits = semantic.isFetching ? undefined : semantic.data;

  return useMemo(() => fuseSearchResults(index, lexical, semanticHits ?? [], limit), [index, lexical, semanticHits, limit]);
}
