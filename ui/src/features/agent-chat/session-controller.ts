// The controller of one agent chat. Each concern is a hook of its own: the sheet
// (use-chat-sheet), the two switches (use-chat-modes), the conversation and its stored copy
// (use-stored-conversation) and the sidecar (use-sidecar); this file adds the composer's text and
// the user's actions, and gives the chat's pieces values that change only with what they carry:
// the actions keep their identity for the controller's life.
import { useQueryClient } from "@tanstack/react-query";
import { useMemo, useRef, useState } from "react";
import { useHotkeys } from "react-hotkeys-hook";
import { api, queryKeys } from "../../lib/api";
import { trimSegments, type MentionSegment } from "../../lib/mentions";
import { shortId } from "../../lib/short-id";
import type { Issue } from "../../lib/types";
import { sendApprovalDecision, sendInterrupt, sendQuestionAnswer, sendUserMessage } from "./agent-api";
import type { AgentAction, AgentState } from "./agent-reducer";
import { errorText } from "../../lib/error-text";
import { createBrokeredToolRunner, type BrokeredToolRunner } from "./board-tools";
import { buildIssueContext } from "./issue-context";
import { nextMessageId, reserveMessageIds } from "./message-ids";
import type { SessionLink } from "./session-link";
import {
  archiveAgentSession,
  clearAgentSession,
  getAgentSession,
  issueScopeKey,
  loadArchivedAgentSession,
  projectScopeKey,
  saveAgentSession,
} from "./sessions";
import type { AgentEvent, ChatMessage } from "./types";
import { useBoardToolPorts } from "./use-board-tool-ports";
import { CHAT_HOTKEY_OPTIONS, useChatSheet, type ChatSheet } from "./use-chat-sheet";
import { useChatModes } from "./use-chat-modes";
import { SUPERSEDED, useSidecar } from "./use-sidecar";
import { useStoredConversation } from "./use-stored-conversation";

/** How long Stop waits for the sidecar to end the turn before it shuts the sidecar down. */
export const STOP_TIMEOUT_MS = 10_000;

/** Sends that fail with these mean the sidecar is gone: the next send starts a new one. */
const DEAD_SIDECAR_ERRORS = ["no live agent session", "failed to write to agent sidecar"];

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
  /** The stored conversation holds messages that are still being loaded. */
  loadingConversation: boolean;
}

function hasContent(state: AgentState, resume: string | null): boolean {
  return state.messages.length > 0 || resume !== null;
}

function isDeadSidecar(error: unknown): boolean {
  const text = errorText(error);
  return DEAD_SIDECAR_ERRORS.some((prefix) => text.startsWith(prefix));
}

const eventAction = (event: AgentEvent): AgentAction => ({ type: "event", event, at: Date.now() });

type ChatActions = Pick<
  AgentSessionValue,
  | "setInput"
  | "ask"
  | "approve"
  | "answerQuestion"
  | "stop"
  | "setAutoApproveCards"
  | "reset"
  | "startTemporary"
  | "endTemporary"
  | "saveTemporary"
  | "resumeArchived"
>;

/** The chat's parts, each a value that changes only with what it carries. */
export interface AgentChatParts {
  value: AgentSessionValue;
  scope: Pick<AgentSessionValue, "scopeKind" | "scopeLabel" | "scopeKey">;
  sheet: ChatSheet;
  actions: ChatActions;
  /** Whether the chat has a conversation to continue (or one still being loaded). */
  active: boolean;
}

export function useAgentChatParts({ projectPath, issueId, issue }: AgentSessionOptions): AgentChatParts {
  const client = useQueryClient();
  const scopeKey = issueId ? issueScopeKey(projectPath, issueId) : projectScopeKey(projectPath);
  const scopeKind: AgentSessionValue["scopeKind"] = issueId ? "issue" : "project";
  const scopeLabel = issueId ? shortId(issueId) : "";

  const sheet = useChatSheet();
  const [input, setInput] = useState("");
  const { ephemeral, ephemeralRef, setTemporary, autoApproveCards, autoApproveRef, setAutoApproveCards } = useChatModes();
  const liveRef = useRef<SessionLink | null>(null);
  const conversation = useStoredConversation({ client, scopeKey, ephemeral, ephemeralRef, liveRef });
  const { state, stateRef, dispatch, resumeRef, ensureHydrated, saveError, loadingConversation } = conversation;

  // The issue context in hand for the next start.
  const issueContext = useMemo(() => (issue ? buildIssueContext(issue) : null), [issue]);
  const issueContextRef = useRef(issueContext);
  issueContextRef.current = issueContext;

  // Board tools run with the newest ports at the moment a tool runs.
  const ports = useBoardToolPorts(projectPath);
  const portsRef = useRef(ports);
  portsRef.current = ports;
  const toolRunner: BrokeredToolRunner = (tool, args) => createBrokeredToolRunner(portsRef.current)(tool, args);

  const { ensureSidecar, stopSidecar, stopUnlessEnded } = useSidecar({
    client,
    scopeKey,
    projectPath,
    conversation,
    liveRef,
    ephemeralRef,
    autoApproveRef,
    issueContextRef,
    toolRunner,
  });

  const ask = async (rawText: string, segments?: MentionSegment[] | null) => {
    const text = rawText.trim();
    if (text === "") return;
    const trimmed = segments ? trimSegments(segments) : null;
    setInput("");
    const loading = ensureHydrated();
    if (loading) await loading;
    const userId = nextMessageId();
    const replyId = nextMessageId();
    const at = Date.now();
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
    stopUnlessEnded(link, STOP_TIMEOUT_MS, () =>
      dispatch(eventAction({ type: "error", kind: "interrupt", message: "the agent did not stop in time and was shut down" })),
    );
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
    const loading = ensureHydrated();
    if (loading) await loading;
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
    const loading = ensureHydrated();
    if (loading) await loading;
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

  // Every render makes the actions anew over the newest values; the chat's pieces get wrappers
  // that keep their identity and call the newest ones.
  const latest = useRef<ChatActions | null>(null);
  latest.current = {
    setInput,
    ask,
    approve,
    answerQuestion,
    stop,
    setAutoApproveCards,
    reset,
    startTemporary,
    endTemporary,
    saveTemporary,
    resumeArchived,
  };
  const [actions] = useState<ChatActions>(() => ({
    setInput: (text) => latest.current!.setInput(text),
    ask: (text, segments) => latest.current!.ask(text, segments),
    approve: (id, allow, automatic) => latest.current!.approve(id, allow, automatic),
    answerQuestion: (id, answers) => latest.current!.answerQuestion(id, answers),
    stop: () => latest.current!.stop(),
    setAutoApproveCards: (on) => latest.current!.setAutoApproveCards(on),
    reset: () => latest.current!.reset(),
    startTemporary: () => latest.current!.startTemporary(),
    endTemporary: () => latest.current!.endTemporary(),
    saveTemporary: () => latest.current!.saveTemporary(),
    resumeArchived: (uid) => latest.current!.resumeArchived(uid),
  }));

  useHotkeys("mod+shift+j", () => void actions.reset(), { ...CHAT_HOTKEY_OPTIONS, enabled: sheet.isOpen }, [sheet.isOpen]);

  const scope = useMemo(() => ({ scopeKind, scopeLabel, scopeKey }), [scopeKind, scopeLabel, scopeKey]);
  const value = useMemo<AgentSessionValue>(
    () => ({ state, ...scope, ...sheet, input, ...actions, autoApproveCards, ephemeral, saveError, loadingConversation }),
    [state, scope, sheet, input, actions, autoApproveCards, ephemeral, saveError, loadingConversation],
  );
  const active = state.messages.length > 0 || loadingConversation;
  return { value, scope, sheet, actions, active };
}

export function useAgentSessionController(options: AgentSessionOptions): AgentSessionValue {
  return useAgentChatParts(options).value;
}
