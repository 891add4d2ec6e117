// The application state as the query cache holds it, for the search and the palette. Its pages
// keep it current (a rescan, each project's issue refresh and every issue write replace their part
// of it), so opening the palette or a mention picker does not fetch it again, which would bring
// every project's issues across once more and build the search's corpus anew, just as the user
// starts to type. Nothing cached yet: it is fetched as usual.
import { useQuery } from "@tanstack/react-query";
import { api, queryKeys } from "../../lib/api";
import type { AppState } from "../../lib/types";

export function useCachedAppState(): AppState | undefined {
  return useQuery({ queryKey: queryKeys.appState, queryFn: api.getAppState, refetchOnMount: false }).data;
}
