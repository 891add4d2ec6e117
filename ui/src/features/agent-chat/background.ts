// Turns that go on after their page was left. The session folds its events into a state of its
// own, runs board tools, and ends (saved, unsubscribed, stopped) when the turn ends or when it
// needs the user. A page that opens the same chat again before that adopts the running session.
import type { QueryClient } from "@tanstack/react-query";
import { sendToolExecResult } from "./agent-api";
import { agentReducer, INITIAL_AGENT_STATE, type AgentAction, type AgentState } from "./agent-reducer";
import type { BrokeredToolRunner } from "./board-tools";
import { errorText } from "../../lib/error-text";
import { saveAgentSession } from "./sessions";
import type { SessionLink } from "./session-link";
import { STREAM_GAP_EVENT, type AgentEvent, type ChatMessage } from "./types";

export interface BackgroundSession {
  readonly scopeKey: string;
  readonly link: SessionLink;
  state: AgentState;
  resume: string | null;
  finished: boolean;
  /** Where results of tools still running go; the adopting page takes them over. */
  deliver: (action: AgentAction) => void;
}

const running = new Map<string, BackgroundSession>();

/**
 * Runs a brokered tool for a session: the result (or the failure's text) goes back to the sidecar
 * and is folded into the chat with `fold`.
 */
export function runToolFor(
  link: SessionLink,
  runner: BrokeredToolRunner,
  event: AgentEvent,
  fold: (action: AgentAction) => void,
): void {
  const correlationId = typeof event.correlationId === "string" ? event.correlationId : "";
  const tool = typeof event.tool === "string" ? event.tool : "";
  void runner(tool, event.args).then(
    (result) => {
      void sendToolExecResult(link.sessionId, correlationId, true, result ?? null).catch(() => {});
      fold({ type: "tool_result", id: correlationId, result: result ?? null });
    },
    (failure: unknown) => {
      const message = errorText(failure);
      void sendToolExecResult(link.sessionId, correlationId, false, undefined, message).catch(() => {});
      fold({ type: "tool_result", id: correlationId, error: message });
    },
  );
}

const ENDING_EVENTS = new Set(["result", "session_end", "terminated", "error"]);
const PROMPTS = new Set(["approval_request", "question_request"]);

export function finishInBackground(
  client: QueryClient,
  link: SessionLink,
  scopeKey: string,
  runner: BrokeredToolRunner,
  conversation: { messages: ChatMessage[]; cost: number | null; resume: string | null },
): BackgroundSession {
  const session: BackgroundSession = {
    scopeKey,
    link,
    state: { ...INITIAL_AGENT_STATE, phase: "streaming", messages: conversation.messages, cost: conversation.cost },
    resume: conversation.resume,
    finished: false,
    deliver: (action) => {
      if (!session.finished) fold(action);
    },
  };
  function fold(action: AgentAction) {
    session.state = agentReducer(session.state, action);
  }
  const finish = () => {
    if (session.finished) return;
    session.finished = true;
    if (running.get(scopeKey) === session) running.delete(scopeKey);
    void saveAgentSession(client, scopeKey, {
      sdkSessionId: session.resume,
      cost: session.state.cost,
      messages: session.state.messages,
    });
    link.shutdown();
  };
  running.set(scopeKey, session);
  link.attach((event) => {
    if (session.finished) return;
    if (event.type === STREAM_GAP_EVENT) {
      fold({ type: "stream_gap" });
      return;
    }
    if (event.type === "session_init" && typeof event.sdkSessionId === "string") session.resume = event.sdkSessionId;
    if (event.type === "tool_exec_request") {
      runToolFor(link, runner, event, (action) => session.deliver(action));
      return;
    }
    fold({ type: "event", event, at: Date.now() });
    if (PROMPTS.has(event.type) || ENDING_EVENTS.has(event.type)) finish();
  });
  return session;
}

/**
 * Takes over the running background session of a scope, if there is one: from now on its events
 * and the results of its running tools go to the adopting page.
 */
export function adoptBackgroundSession(scopeKey: string, deliver: (action: AgentAction) => void): BackgroundSession | null {
  const session = running.get(scopeKey);
  if (!session || session.finished) return null;
  running.delete(scopeKey);
  session.finished = true;
  session.deliver = deliver;
  return session;
}

/** For tests: forgets every background session, as a new page load would. */
export function forgetBackgroundSessionsForTest(): void {
  running.clear();
}
