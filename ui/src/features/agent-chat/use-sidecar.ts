// The sidecar that serves one chat: started with the first message, its events folded into the
// conversation (brokered tools run, board approvals given when the switch is on), stopped when
// the chat starts over; when the page is left during a turn that waits for nothing from the
// user, the turn is handed on to finish in the background.
import type { QueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useLayoutEffect, useRef, type MutableRefObject } from "react";
import { agentShutdown, agentStart, sendApprovalDecision } from "./agent-api";
import { hasPendingPrompt, isBusy } from "./agent-reducer";
import { isAutoApprovable } from "./approvals";
import { adoptBackgroundSession, finishInBackground, runToolFor } from "./background";
import type { BrokeredToolRunner } from "./board-tools";
import { openSessionLink, type SessionLink } from "./session-link";
import { saveAgentSession } from "./sessions";
import { STREAM_GAP_EVENT, type AgentEvent } from "./types";
import type { StoredConversation } from "./use-stored-conversation";

// Thrown by a start that a reset, a mode change or leaving the page made pointless.
export const SUPERSEDED = Symbol("superseded start");

export interface Sidecar {
  /** The live sidecar, or one being started for this chat; it serves every following turn. */
  ensureSidecar: () => Promise<SessionLink>;
  /** Ends the subscription, forgets the session and stops its process; cancels a start in flight. */
  stopSidecar: () => void;
  /** Stops the sidecar after `ms` unless its turn has ended by then (a turn the user stopped). */
  stopUnlessEnded: (link: SessionLink, ms: number, onStopped: () => void) => void;
}

interface SidecarOptions {
  client: QueryClient;
  scopeKey: string;
  projectPath: string;
  conversation: StoredConversation;
  liveRef: MutableRefObject<SessionLink | null>;
  ephemeralRef: MutableRefObject<boolean>;
  autoApproveRef: MutableRefObject<boolean>;
  issueContextRef: MutableRefObject<string | null>;
  /** Runs a brokered tool with the newest board, also for a turn that finishes in the background. */
  toolRunner: BrokeredToolRunner;
}

export function useSidecar({
  client,
  scopeKey,
  projectPath,
  conversation,
  liveRef,
  ephemeralRef,
  autoApproveRef,
  issueContextRef,
  toolRunner,
}: SidecarOptions): Sidecar {
  const { dispatch, stateRef, resumeRef, adopt } = conversation;
  const startingRef = useRef<Promise<SessionLink> | null>(null);
  const generationRef = useRef(0);
  const stopTimerRef = useRef<ReturnType<typeof setTimeout> | null>(null);
  const toolRunnerRef = useRef(toolRunner);
  toolRunnerRef.current = toolRunner;

  const clearStopTimer = useCallback(() => {
    if (stopTimerRef.current !== null) clearTimeout(stopTimerRef.current);
    stopTimerRef.current = null;
  }, []);

  const stopSidecar = useCallback(() => {
    generationRef.current += 1;
    startingRef.current = null;
    clearStopTimer();
    const link = liveRef.current;
    liveRef.current = null;
    link?.shutdown();
  }, [clearStopTimer, liveRef]);

  // The handler reads the newest refs and state at each event, whenever its link was made.
  const handleLiveEvent = useCallback(
    (link: SessionLink, event: AgentEvent) => {
      if (liveRef.current !== link) return;
      const eventAction = { type: "event", event, at: Date.now() } as const;
      switch (event.type) {
        case STREAM_GAP_EVENT:
          dispatch({ type: "stream_gap" });
          return;
        case "session_init":
          if (typeof event.sdkSessionId === "string") resumeRef.current = event.sdkSessionId;
          break;
        case "tool_exec_request":
          runToolFor(link, toolRunnerRef.current, event, dispatch);
          return;
        case "approval_request": {
          const id = typeof event.correlationId === "string" ? event.correlationId : null;
          dispatch(eventAction);
          if (id !== null && autoApproveRef.current && isAutoApprovable(event.toolName)) {
            dispatch({ type: "tool_decision", id, allow: true, automatic: true });
            void sendApprovalDecision(link.sessionId, id, true).catch(() => {});
          }
          return;
        }
      }
      dispatch(eventAction);
      if (event.type === "terminated" || event.type === "session_end") {
        liveRef.current = null;
        clearStopTimer();
        link.end();
      }
    },
    [autoApproveRef, clearStopTimer, dispatch, liveRef, resumeRef],
  );

  const ensureSidecar = useCallback(async (): Promise<SessionLink> => {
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
      link.attach((event) => handleLiveEvent(link, event));
      return link;
    })();
    startingRef.current = start;
    try {
      return await start;
    } finally {
      if (startingRef.current === start) startingRef.current = null;
    }
  }, [handleLiveEvent, issueContextRef, liveRef, projectPath, resumeRef]);

  const stopUnlessEnded = useCallback(
    (link: SessionLink, ms: number, onStopped: () => void) => {
      clearStopTimer();
      stopTimerRef.current = setTimeout(() => {
        stopTimerRef.current = null;
        if (liveRef.current !== link || stateRef.current.phase !== "streaming") return;
        stopSidecar();
        onStopped();
      }, ms);
    },
    [clearStopTimer, liveRef, stateRef, stopSidecar],
  );

  const phase = conversation.state.phase;
  useEffect(() => {
    if (phase !== "streaming") clearStopTimer();
  }, [phase, clearStopTimer]);

  // Adopting a turn that runs on in the background, and leaving the page.
  useLayoutEffect(() => {
    const adopted = adoptBackgroundSession(scopeKey, dispatch);
    if (adopted) {
      liveRef.current = adopted.link;
      adopt(adopted.state, adopted.resume);
      adopted.link.attach((event) => handleLiveEvent(adopted.link, event));
    }
    return () => {
      generationRef.current += 1;
      startingRef.current = null;
      clearStopTimer();
      const link = liveRef.current;
      liveRef.current = null;
      if (!link) return;
      // These refs hold values, not nodes: the cleanup must act on the conversation as it is when
      // the page is left, not as it was when the effect ran.
      // eslint-disable-next-line react-hooks/exhaustive-deps
      const current = stateRef.current;
      // eslint-disable-next-line react-hooks/exhaustive-deps
      const temporary = ephemeralRef.current;
      if (!temporary && isBusy(current) && !hasPendingPrompt(current)) {
        finishInBackground(client, link, scopeKey, (tool, args) => toolRunnerRef.current(tool, args), {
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

  return { ensureSidecar, stopSidecar, stopUnlessEnded };
}
