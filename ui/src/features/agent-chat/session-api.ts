// The calls that load stored conversations scope by scope: the summaries of every live one first
// (small, before the first render), then one scope's messages when its chat is mounted.
import { invoke } from "../../lib/platform";
import { wellFormed } from "./well-formed";

/**
 * Every live conversation's summary by scope key: an object of `cost`, `messageCount`, `revision`
 * (the save that stored it, or null), `sdkSessionId` and `updatedAt`, without messages.
 */
export function listAgentSessions(): Promise<unknown> {
  return invoke<unknown>("list_agent_sessions", {});
}

/** One scope's conversation with the `revision` of the save that stored it; null when none is stored. */
export function loadAgentSessionRecord(scopeKey: string): Promise<unknown> {
  return invoke<unknown>("load_agent_session", wellFormed({ scopeKey }));
}
