// The home page's four state changes. Each command answers with the whole new application state,
// which replaces the cached copy so every view of it re-renders; a failure leaves the cache alone.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { api, queryKeys } from "../../lib/api";
import type { AppState } from "../../lib/types";

function useStateMutation<A>(call: (argument: A) => Promise<AppState>) {
  const queryClient = useQueryClient();
  return useMutation<AppState, unknown, A>({
    mutationFn: call,
    onSuccess: (state) => {
      queryClient.setQueryData(queryKeys.appState, state);
    },
  });
}

export function useSetDevRoot() {
  return useStateMutation((path: string) => api.setDevRoot(path));
}

export function useScanProjects() {
  return useStateMutation((_: void) => api.scanProjects());
}

export function useIgnoreProject() {
  return useStateMutation((path: string) => api.ignoreProject(path));
}

export function useUnignoreProject() {
  return useStateMutation((path: string) => api.unignoreProject(path));
}
