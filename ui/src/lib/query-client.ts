import { QueryClient } from "@tanstack/react-query";
import { queryKeys } from "./api";

export function createQueryClient(): QueryClient {
  const client = new QueryClient({
    defaultOptions: {
      queries: { staleTime: 30_000, refetchOnWindowFocus: false, retry: false },
    },
  });
  // The live agent sessions are loaded once at start and then kept up to date by the chat.
  client.setQueryDefaults(queryKeys.agentSessions, { staleTime: Infinity, gcTime: Infinity });
  return client;
}

export const queryClient = createQueryClient();
