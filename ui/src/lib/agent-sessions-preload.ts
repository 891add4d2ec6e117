import type { QueryClient } from "@tanstack/react-query";
import { api, queryKeys } from "./api";
import type { AgentSessionMap } from "./types";

function isSessionMap(value: unknown): value is AgentSessionMap {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * Loads every live agent session into the cache before the first render. Never fails: when the
 * back end cannot answer, the chat starts with no stored sessions.
 */
export async function preloadAgentSessions(client: QueryClient): Promise<void> {
  let sessions: AgentSessionMap = {};
  try {
    const loaded: unknown = await api.loadAllAgentSessions();
    if (isSessionMap(loaded)) sessions = loaded;
  } catch (error) {
    console.warn("loading the agent sessions failed; starting without them", error);
  }
  client.setQueryData(queryKeys.agentSessions, sessions);
}
