import { useMemo } from "react";
import { useAppState } from "../../lib/api";
import { buildProjectCorpus, buildSearchCorpus, type SearchEntry } from "./corpus";
import { fuseSearchResults, indexCorpus } from "./issue-search";
import { lexicalSearch } from "./lexical";
import { useDebouncedValue } from "./use-debounced-value";
import { useSemanticSearch } from "./use-semantic-search";

export const SEMANTIC_PAUSE_MS = 180;

export interface IssueSearchOptions {
  /** Search only this project (also when it is ignored). */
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
  const { data: state } = useAppState();
  const corpus = useMemo(
    () => (projectFilter === undefined ? buildSearchCorpus(state) : buildProjectCorpus(state, projectFilter)),
    [state, projectFilter],
  );
  const index = useMemo(() => indexCorpus(corpus), [corpus]);
  const lexical = useMemo(
    () => (enabled ? lexicalSearch(corpus, query, limit) : []),
    [enabled, corpus, query, limit],
  );

  const settled = useDebouncedValue(query, SEMANTIC_PAUSE_MS);
  const semantic = useSemanticSearch(settled, {
    topK: limit,
    projectFilter: projectFilter ?? null,
    enabled: enabled && settled.trim() !== "",
  });
  const semanticHits = semantic.data;

  return useMemo(
    () => fuseSearchResults(index, lexical, semanticHits ?? [], limit),
    [index, lexical, semanticHits, limit],
  );
}
