// The controller of one agent chat: its conversation, the sidecar that serves it, and the chat
// sheet's own state. The conversation lives in a reducer; the event handlers read the newest state
// through a reference that every dispatch updates at once.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useHotkeys } from "react-hotkeys-hook";
import { api, queryKeys, useAppState } from "../../lib/api";
import { trimSegments, type MentionSegment } from "../../lib/mentions";
import { shortId } from "../../lib/short-id";
import type { Issue } from "../../lib/types";
import {
  agentShutdown,
  agentStart,
  sendApprovalDecision,
  sendInterrupt,
  sendQuestionAnswer,
  sendUserMessage,
} from "./agent-api";
import {
  agentReducer,
  hasPendingPrompt,
  INITIAL_AGENT_STATE,
  isBusy,
  type AgentAction,
  type AgentState,
} from "./agent-reducer";
import { isAutoApprovable } from "./approvals";
import { adoptBackgroundSession, finishInBackground, runToolFor } from "./background";
import { errorText } from "../../lib/error-text";
import { createBrokeredToolRunner, type BrokeredToolRunner } from "./board-tools";
import { buildIssueContext } from "./issue-context";
import { nextMessageId, reserveMessageIds } from "./message-ids";
import { onSaveFailureChange, saveFailure } from "./save-failures";
import { openSessionLink, type SessionLink } from "./session-link";
import {
  agentSessionsLoaded,
  archiveAgentSession,
  clearAgentSession,
  getAgentSession,
  issueScopeKey,
  loadArchivedAgentSession,
  onAgentSessionsLoaded,
  projectScopeKey,
  saveAgentSession,
} from "./sessions";
import { readSheetWidth, storeSheetWidth } from "./sheet-width";
import { STREAM_GAP_EVENT, type AgentEvent, type ChatMessage } from "./types";
import { useBoardToolPorts } from "./use-board-tool-ports";

/** How long Stop waits for the sidecar to end the turn before it shuts the sidecar down. */
export const STOP_TIMEOUT_MS = 10_000;

/** Sends that fail with these mean the sidecar is gone: the next send starts a new one. */
const DEAD_SIDECAR_ERRORS = ["no live agent session", "failed to write to agent sidecar"];

// Thrown by a start that a reset, a mode change or leaving the page made pointless.
const SUPERSEDED = Symbol("superseded start");

export interface AgentSessionOptions {
  projectPath: string;
  issueId?: string | null;
  issue?: Issue | null;
}

export interface AgentSessionValue {
  state: AgentState;
  scopeKind: "project" | "issue";
  scopeLabel: string;
  scopeKey: string;
  isOpen: boolean;
  open: () => void;
  close: () => void;
  toggle: () => void;
  width: number;
  setWidth: (width: number) => void;
  input: string;
  setInput: (text: string) => void;
  ask: (text: string, segments?: MentionSegment[] | null) => Promise<void>;
  approve: (correlationId: string, allow: boolean, automatic?: boolean) => void;
  answerQuestion: (correlationId: string, answers: string[]) => void;
  stop: () => void;
  autoApproveCards: boolean;
  setAutoApproveCards: (on: boolean) => void;
  ephemeral: boolean;
  /** New session. False when the conversation could not be archived and was kept. */
  reset: () => Promise<boolean>;
  startTemporary: () => void;
  endTemporary: () => void;
  /** False when the archive failed; the temporary conversation then stays. */
  saveTemporary: () => Promise<boolean>;
  /** False when nothing was resumed, or the resumed conversation could not be stored. */
  resumeArchived: (uid: string) => Promise<boolean>;
  /** The back end's text for the last save of this conversation that failed; null once one succeeds. */
  saveError: string | null;
}

function hasContent(state: AgentState, resume: string | null): boolean {
  return state.messages.length > 0 || resume !== null;
}

function isDeadSidecar(error: unknown): boolean {
  const text = errorText(error);
  return DEAD_SIDECAR_ERRORS.some((prefix) => text.startsWith(prefix));
}

export function useAgentSessionController({ projectPath, issueId, issue }: AgentSessionOptions): AgentSessionValue {
  const client = useQueryClient();
  const scopeKey = issueId ? issueScopeKey(projectPath, issueId) : projectScopeKey(projectPath);
  const scopeKind = issueId ? "issue" : "project";
  const scopeLabel = issueId ? shortId(issueId) : "";

  // ---- the conversation
  const [initial] = useState(() => {
    const snapshot = getAgentSession(client, scopeKey);
    if (snapshot) reserveMessageIds(snapshot.messages);
    return {
      state: snapshot
        ? agentReducer(INITIAL_AGENT_STATE, { type: "restore", messages: snapshot.messages, cost: snapshot.cost })
        : INITIAL_AGENT_STATE,
      resume: snapshot?.sdkSessionId ?? null,
      hydrated: snapshot !== null && agentSessionsLoaded(client),
    };
  });
  const [state, setState] = useState<AgentState>(initial.state);
  const stateRef = useRef(initial.state);
  const dispatch = useCallback((action: AgentAction) => {
    stateRef.current = agentReducer(stateRef.current, action);
    setState(stateRef.current);
  }, []);
  const eventAction = (event: AgentEvent): AgentAction => ({ type: "event", event, at: Date.now() });

  const resumeRef = useRef<string | null>(initial.resume);
  const [hydrated, setHydrated] = useState(initial.hydrated);

  const saveError = useSyncExternalStore(
    useCallback((changed: () => void) => onSaveFailureChange(client, changed), [client]),
    () => saveFailure(client, scopeKey),
  );

  // ---- the sheet and the composer
  const [isOpen, setOpen] = useState(false);
  const [width, setWidthState] = useState(readSheetWidth);
  const [input, setInput] = useState("");

  // ---- modes
  const [ephemeral, setEphemeral] = useState(false);
  const ephemeralRef = useRef(false);
  const [autoApproveCards, setAutoApprove] = useState(false);
  const autoApproveRef = useRef(false);
  const setTemporary = (on: boolean) => {
    ephemeralRef.current = on;
    setEphemeral(on);
  };
  const setAutoApproveCards = useCallback((on: boolean) => {
    autoApproveRef.current = on;
    setAutoApprove(on);
  }, []);

  // ---- the issue context in hand for the next start
  const issueContext = useMemo(() => (issue ? buildIssueContext(issue) : null), [issue]);
  const issueContextRef = useRef(issueContext);
  issueContextRef.current = issueContext;

  // ---- board tools
  const ports = useBoardToolPorts(projectPath);
  const portsRef = useRef(ports);
  portsRef.current = ports;
  // The newest ports at the moment a tool runs, also for a turn that finishes in the background.
  const toolRunner: BrokeredToolRunner = (tool, args) => createBrokeredToolRunner(portsRef.current)(tool, args);

  // ---- the sidecar
  const liveRef = useRef<SessionLink | null>(null);
  const startingRef = useRef<Promise<SessionLink> | null>(null);
  const generationRef = useRef(0);
  const stopTimerRef = useRef<ReturnType<typeof setTimeout> | null>(null);

  const clearStopTimer = () => {
    if (stopTimerRef.current !== null) clearTimeout(stopTimerRef.current);
    stopTimerRef.current = null;
  };

  /** Ends the subscription, forgets the session and stops its process; cancels a start in flight. */
  const stopSidecar = useCallback(() => {
    generationRef.current += 1;
    startingRef.current = null;
    clearStopTimer();
    const link = liveRef.current;
    liveRef.current = null;
    link?.shutdown();
  }, []);

  const handleLiveEvent = (link: SessionLink, event: AgentEvent) => {
    if (liveRef.current !== link) return;
    switch (event.type) {
      case STREAM_GAP_EVENT:
        dispatch({ type: "stream_gap" });
        return;
      case "session_init":
        if (typeof event.sdkSessionId === "string") resumeRef.current = event.sdkSessionId;
        break;
      case "tool_exec_request":
        runToolFor(link, toolRunner, event, dispatch);
        return;
      case "approval_request": {
        const id = typeof event.correlationId === "string" ? event.correlationId : null;
        dispatch(eventAction(event));
        if (id !== null && autoApproveRef.current && isAutoApprovable(event.toolName)) {
          dispatch({ type: "tool_decision", id, allow: true, automatic: true });
          void sendApprovalDecision(link.sessionId, id, true).catch(() => {});
        }
        return;
      }
    }
    dispatch(eventAction(event));
    if (event.type === "terminated" || event.type === "session_end") {
      liveRef.current = null;
      clearStopTimer();
      link.end();
    }
  };
  const handleLiveEventRef = useRef(handleLiveEvent);
  handleLiveEventRef.current = handleLiveEvent;

  const ensureSidecar = async (): Promise<SessionLink> => {
    if (liveRef.current) return liveRef.current;
    if (startingRef.current) return startingRef.current;
    const generation = generationRef.current;
    const start = (async () => {
      const sessionId = await agentStart(projectPath, resumeRef.current, issueContextRef.current);
      const link = await openSessionLink(sessionId).catch((error: unknown) => {
        void agentShutdown(sessionId).catch(() => {});
        throw error;
      });
      if (generation !== generationRef.current) {
        link.shutdown();
        throw SUPERSEDED;
      }
      liveRef.current = link;
      link.attach((event) => handleLiveEventRef.current(link, event));
      return link;
    })();
    startingRef.current = start;
    try {
      return await start;
    } finally {
      if (startingRef.current === start) startingRef.current = null;
    }
  };

  // ---- hydration
  const { data: appState } = useAppState();
  const [sessionsKnown, setSessionsKnown] = useState(() => agentSessionsLoaded(client));
  useEffect(() => onAgentSessionsLoaded(client, () => setSessionsKnown(true)), [client]);
  useEffect(() => {
    if (hydrated || appState === undefined || !sessionsKnown) return;
    const snapshot = getAgentSession(client, scopeKey);
    if (snapshot && !ephemeralRef.current && !liveRef.current && stateRef.current.messages.length === 0) {
      resumeRef.current = snapshot.sdkSessionId;
      if (snapshot.messages.length > 0) {
        reserveMessageIds(snapshot.messages);
        dispatch({ type: "restore", messages: snapshot.messages, cost: snapshot.cost });
      }
    }
    setHydrated(true);
  }, [hydrated, appState, sessionsKnown, client, scopeKey, dispatch]);

  // ---- saving after every change outside a turn
  useEffect(() => {
    const current = stateRef.current;
    if (!hydrated || ephemeral || current.phase === "streaming") return;
    void saveAgentSession(client, scopeKey, {
      sdkSessionId: resumeRef.current,
      cost: current.cost,
      messages: current.messages,
    });
  }, [hydrated, ephemeral, client, scopeKey, state.messages, state.cost, state.phase]);

  useEffect(() => {
    if (state.phase !== "streaming") clearStopTimer();
  }, [state.phase]);

  // ---- adopting a turn that runs on in the background, and leaving the page
  useLayoutEffect(() => {
    const adopted = adoptBackgroundSession(scopeKey, dispatch);
    if (adopted) {
      stateRef.current = adopted.state;
      setState(adopted.state);
      resumeRef.current = adopted.resume;
      reserveMessageIds(adopted.state.messages);
      liveRef.current = adopted.link;
      adopted.link.attach((event) => handleLiveEventRef.current(adopted.link, event));
      setHydrated(true);
    }
    return () => {
      generationRef.current += 1;
      startingRef.current = null;
      clearStopTimer();
      const link = liveRef.current;
      liveRef.current = null;
      if (!link) return;
      const current = stateRef.current;
      const temporary = ephemeralRef.current;
      if (!temporary && isBusy(current) && !hasPendingPrompt(current)) {
        finishInBackground(client, link, scopeKey, toolRunner, {
          messages: current.messages,
          cost: current.cost,
          resume: resumeRef.current,
        });
        return;
      }
      if (!temporary && hasPendingPrompt(current)) {
        void saveAgentSession(client, scopeKey, {
          sdkSessionId: resumeRef.current,
          cost: current.cost,
          messages: current.messages,
        });
      }
      link.shutdown();
    };
    // The provider is keyed by its scope: this runs once per controller.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // ---- actions
  const ask = async (rawText: string, segments?: MentionSegment[] | null) => {
    const text = rawText.trim();
    if (text === "") return;
    const trimmed = segments ? trimSegments(segments) : null;
    const userId = nextMessageId();
    const replyId = nextMessageId();
    const at = Date.now();
    setInput("");
    const before = stateRef.current;
    dispatch({ type: "send", userId, replyId, text, at, segments: trimmed });
    if (!ephemeralRef.current) {
      const user = stateRef.current.messages.find((message) => message.id === userId) as ChatMessage;
      void saveAgentSession(client, scopeKey, {
        sdkSessionId: resumeRef.current,
        cost: before.cost,
        messages: [...before.messages, user],
      });
    }
    let link: SessionLink | null = null;
    try {
      link = await ensureSidecar();
      await sendUserMessage(link.sessionId, text);
    } catch (error) {
      if (error === SUPERSEDED) return;
      if (link && isDeadSidecar(error) && liveRef.current === link) stopSidecar();
      dispatch(eventAction({ type: "error", kind: "spawn", message: errorText(error) }));
    }
  };

  const approve = (correlationId: string, allow: boolean, automatic = false) => {
    const link = liveRef.current;
    if (!link) {
      // Nothing could carry the decision: the card is cancelled instead of pretending.
      dispatch({ type: "cancel_pending" });
      return;
    }
    dispatch({ type: "tool_decision", id: correlationId, allow, automatic });
    void sendApprovalDecision(link.sessionId, correlationId, allow).catch(() => {});
  };

  const answerQuestion = (correlationId: string, answers: string[]) => {
    const link = liveRef.current;
    if (!link) {
      dispatch({ type: "cancel_pending" });
      return;
    }
    dispatch({ type: "answer_question", id: correlationId, answers });
    void sendQuestionAnswer(link.sessionId, correlationId, answers).catch(() => {});
  };

  const stop = () => {
    const link = liveRef.current;
    dispatch({ type: "cancel_pending" });
    if (!link) {
      // A start still in flight is abandoned; the turn ends here.
      if (stateRef.current.phase === "streaming") {
        stopSidecar();
        dispatch(eventAction({ type: "session_end" }));
      }
      return;
    }
    void sendInterrupt(link.sessionId).catch(() => {});
    clearStopTimer();
    stopTimerRef.current = setTimeout(() => {
      stopTimerRef.current = null;
      if (liveRef.current !== link || stateRef.current.phase !== "streaming") return;
      stopSidecar();
      dispatch(eventAction({ type: "error", kind: "interrupt", message: "the agent did not stop in time and was shut down" }));
    }, STOP_TIMEOUT_MS);
  };

  const archiveCurrent = async (): Promise<string | null> => {
    const uid = await archiveAgentSession(client, scopeKey, {
      sdkSessionId: resumeRef.current,
      cost: stateRef.current.cost,
      messages: stateRef.current.messages,
    });
    if (uid !== null) void client.invalidateQueries({ queryKey: queryKeys.agentArchive(scopeKey) });
    return uid;
  };

  const leaveModes = () => {
    setTemporary(false);
    setAutoApproveCards(false);
  };

  const reset = async (): Promise<boolean> => {
    if (!ephemeralRef.current && hasContent(stateRef.current, resumeRef.current)) {
      // The live copy goes only once the archive holds it.
      if ((await archiveCurrent()) === null) return false;
    }
    stopSidecar();
    resumeRef.current = null;
    await clearAgentSession(client, scopeKey);
    leaveModes();
    dispatch({ type: "reset" });
    return true;
  };

  const startTemporary = () => {
    stopSidecar();
    resumeRef.current = null;
    setTemporary(true);
    setAutoApproveCards(false);
    dispatch({ type: "reset" });
  };

  const endTemporary = () => {
    stopSidecar();
    leaveModes();
    const snapshot = getAgentSession(client, scopeKey);
    resumeRef.current = snapshot?.sdkSessionId ?? null;
    if (snapshot) reserveMessageIds(snapshot.messages);
    dispatch({ type: "restore", messages: snapshot?.messages ?? [], cost: snapshot?.cost ?? null });
  };

  const saveTemporary = async (): Promise<boolean> => {
    if (hasContent(stateRef.current, resumeRef.current) && (await archiveCurrent()) === null) return false;
    endTemporary();
    return true;
  };

  const resumeArchived = async (uid: string): Promise<boolean> => {
    if (!ephemeralRef.current && hasContent(stateRef.current, resumeRef.current)) {
      if ((await archiveCurrent()) === null) return false;
    }
    let loaded;
    try {
      loaded = await loadArchivedAgentSession(uid);
    } catch (error) {
      console.warn(`loading archived conversation ${uid} failed`, error);
      return false;
    }
    if (!loaded) return false;
    stopSidecar();
    leaveModes();
    resumeRef.current = loaded.sdkSessionId;
    reserveMessageIds(loaded.messages);
    dispatch({ type: "restore", messages: loaded.messages, cost: loaded.cost });
    const saved = await saveAgentSession(client, scopeKey, {
      sdkSessionId: loaded.sdkSessionId,
      cost: loaded.cost,
      messages: loaded.messages,
    });
    // The archive copy goes only once the live copy is stored.
    if (saved) await api.deleteArchivedAgentSession(uid).catch(() => {});
    void client.invalidateQueries({ queryKey: queryKeys.agentArchive(scopeKey) });
    return saved;
  };

  const open = useCallback(() => setOpen(true), []);
  const close = useCallback(() => setOpen(false), []);
  const toggle = useCallback(() => setOpen((value) => !value), []);
  const setWidth = useCallback((next: number) => setWidthState(storeSheetWidth(next)), []);

  const hotkeyOptions = { enableOnFormTags: true, enableOnContentEditable: true, preventDefault: true } as const;
  useHotkeys("mod+j", toggle, hotkeyOptions, [toggle]);
  const resetRef = useRef(reset);
  resetRef.current = reset;
  useHotkeys("mod+shift+j", () => void resetRef.current(), { ...hotkeyOptions, enabled: isOpen }, [isOpen]);

  return {
    state,
    scopeKind,
    scopeLabel,
    scopeKey,
    isOpen,
    open,
    close,
    toggle,
    width,
    setWidth,
    input,
    setInput,
    ask,
    approve,
    answerQuestion,
    stop,
    autoApproveCards,
    setAutoApproveCards,
    ephemeral,
    reset,
    startTemporary,
    endTemporary,
    saveTemporary,
    resumeArchived,
    saveError,
  };
}
