// One chat's conversation and its stored copy: the conversation lives in a reducer whose newest
// state a reference holds at once (event handlers made earlier read it); it starts from the
// scope's stored conversation, takes that conversation when it arrives after the mount, and is
// saved after every change outside a turn.
import type { QueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type MutableRefObject } from "react";
import { useAppState } from "../../lib/api";
import { afterPageQueries } from "./after-page-queries";
import { agentReducer, INITIAL_AGENT_STATE, type AgentAction, type AgentState } from "./agent-reducer";
import { reserveMessageIds } from "./message-ids";
import { onSaveFailureChange, saveFailure } from "./save-failures";
import type { SessionLink } from "./session-link";
import {
  agentSessionKnown,
  getAgentSession,
  loadAgentSession,
  onAgentSessionsChange,
  saveAgentSession,
  storedMessageCount,
} from "./sessions";

export interface StoredConversation {
  state: AgentState;
  stateRef: MutableRefObject<AgentState>;
  dispatch: (action: AgentAction) => void;
  /** The agent's own conversation id: sent as `resume` at the next start and stored with the conversation. */
  resumeRef: MutableRefObject<string | null>;
  /** Takes over a conversation (a turn that ran on in the background) as this chat's, stored state known. */
  adopt: (state: AgentState, resume: string | null) => void;
  /**
   * Before an action that writes the conversation: the stored one is taken first, so that the
   * write never replaces a conversation the chat has not shown. Answers a promise only while it
   * is loading; when its load fails the action goes on (its writes are then dropped until the
   * stored state is known).
   */
  ensureHydrated: () => Promise<void> | null;
  /** The back end's text for the last save of this conversation that failed; null once one succeeds. */
  saveError: string | null;
  /** The stored conversation holds messages that are still being loaded. */
  loadingConversation: boolean;
}

interface StoredConversationOptions {
  client: QueryClient;
  scopeKey: string;
  ephemeral: boolean;
  ephemeralRef: MutableRefObject<boolean>;
  /** The sidecar serving the chat, when one is live: a chat with one keeps its own conversation. */
  liveRef: MutableRefObject<SessionLink | null>;
}

export function useStoredConversation({
  client,
  scopeKey,
  ephemeral,
  ephemeralRef,
  liveRef,
}: StoredConversationOptions): StoredConversation {
  const [initial] = useState(() => {
    const known = agentSessionKnown(client, scopeKey);
    const snapshot = known ? getAgentSession(client, scopeKey) : null;
    if (snapshot) reserveMessageIds(snapshot.messages);
    return {
      state: snapshot
        ? agentReducer(INITIAL_AGENT_STATE, { type: "restore", messages: snapshot.messages, cost: snapshot.cost })
        : INITIAL_AGENT_STATE,
      resume: snapshot?.sdkSessionId ?? null,
      hydrated: snapshot !== null,
    };
  });
  const [state, setState] = useState<AgentState>(initial.state);
  const stateRef = useRef(initial.state);
  const dispatch = useCallback((action: AgentAction) => {
    stateRef.current = agentReducer(stateRef.current, action);
    setState(stateRef.current);
  }, []);
  const resumeRef = useRef<string | null>(initial.resume);
  const [hydrated, setHydratedState] = useState(initial.hydrated);
  const hydratedRef = useRef(initial.hydrated);
  const setHydrated = useCallback((on: boolean) => {
    hydratedRef.current = on;
    setHydratedState(on);
  }, []);

  const saveError = useSyncExternalStore(
    useCallback((changed: () => void) => onSaveFailureChange(client, changed), [client]),
    () => saveFailure(client, scopeKey),
  );

  // The scope's stored conversation is loaded when the chat mounts, once the page's own loads are
  // done (or at once when an action needs it); until it is known nothing is saved.
  const { data: appState } = useAppState();
  const [scopeKnown, setScopeKnown] = useState(() => agentSessionKnown(client, scopeKey));
  useEffect(() => {
    const changed = () => setScopeKnown(agentSessionKnown(client, scopeKey));
    const stop = onAgentSessionsChange(client, changed);
    changed();
    const cancelLoad = agentSessionKnown(client, scopeKey)
      ? () => {}
      : afterPageQueries(client, () => void loadAgentSession(client, scopeKey));
    return () => {
      stop();
      cancelLoad();
    };
  }, [client, scopeKey]);

  /** Takes the stored conversation, unless the chat has one of its own by now. */
  const hydrateRef = useRef(() => {});
  hydrateRef.current = () => {
    const snapshot = getAgentSession(client, scopeKey);
    if (snapshot && !ephemeralRef.current && !liveRef.current && stateRef.current.messages.length === 0) {
      resumeRef.current = snapshot.sdkSessionId;
      if (snapshot.messages.length > 0) {
        reserveMessageIds(snapshot.messages);
        dispatch({ type: "restore", messages: snapshot.messages, cost: snapshot.cost });
      }
    }
    setHydrated(true);
  };
  useEffect(() => {
    if (hydratedRef.current || appState === undefined || !scopeKnown) return;
    hydrateRef.current();
  }, [hydrated, appState, scopeKnown, client, scopeKey]);

  const ensureHydrated = useCallback((): Promise<void> | null => {
    if (hydratedRef.current) return null;
    if (agentSessionKnown(client, scopeKey)) {
      hydrateRef.current();
      return null;
    }
    return loadAgentSession(client, scopeKey).then((known) => {
      if (known && !hydratedRef.current) hydrateRef.current();
    });
  }, [client, scopeKey]);

  const adopt = useCallback(
    (adopted: AgentState, resume: string | null) => {
      stateRef.current = adopted;
      setState(adopted);
      resumeRef.current = resume;
      reserveMessageIds(adopted.messages);
      setHydrated(true);
    },
    [setHydrated],
  );

  // Saving after every change outside a turn.
  useEffect(() => {
    const current = stateRef.current;
    if (!hydrated || ephemeral || current.phase === "streaming") return;
    void saveAgentSession(client, scopeKey, {
      sdkSessionId: resumeRef.current,
      cost: current.cost,
      messages: current.messages,
    });
  }, [hydrated, ephemeral, client, scopeKey, state.messages, state.cost, state.phase]);

  const loadingConversation = !hydrated && !ephemeral && storedMessageCount(client, scopeKey) > 0 && state.messages.length === 0;
  return { state, stateRef, dispatch, resumeRef, adopt, ensureHydrated, saveError, loadingConversation };
}
