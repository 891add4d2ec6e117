import { useQuery } from "@tanstack/react-query";
import { api, queryKeys } from "../../lib/api";
import type { ScoredId } from "../../lib/types";

export const SEMANTIC_FRESH_MS = 60_000;

export interface SemanticSearchOptions {
  topK?: number | null;
  projectFilter?: string | null;
  enabled?: boolean;
}

/** Search by meaning in the back end; a failed search gives no hits rather than an error. */
export function useSemanticSearch(query: string, { topK, projectFilter, enabled = true }: SemanticSearchOptions = {}) {
  const q = query.trim();
  const count = topK ?? null;
  const filter = projectFilter ?? null;
  return useQuery({
    queryKey: queryKeys.semanticSearch(q, count, filter),
    queryFn: async (): Promise<ScoredId[]> => {
      try {
        return await api.semanticSearch(q, count, filter);
      } catch {
        return [];
      }
    },
    enabled: enabled && q !== "",
    staleTime: SEMANTIC_FRESH_MS,
    retry: false,
  });
}
