import { QueryClient } from "@tanstack/react-query";
import { queryKeys } from "./api";

export function createQueryClient(): QueryClient {
  const client = new QueryClient({
    defaultOptions: {
      // The back end is on this machine: a browser that reports itself offline must not pause calls.
      queries: { staleTime: 30_000, refetchOnWindowFocus: false, retry: false, networkMode: "always" },
      mutations: { networkMode: "always" },
    },
  });
  // The live agent sessions are loaded once at start and then kept up to date by the chat.
  client.setQueryDefaults(queryKeys.agentSessions, { staleTime: Infinity, gcTime: Infinity });
  return client;
}

export const queryClient = createQueryClient();
