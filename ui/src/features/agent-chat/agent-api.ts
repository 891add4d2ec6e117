// The interface's side of the sidecar wire: the three agent commands, one sender per command the
// interface relays, and the subscription to a session's events. Every argument goes out
// well-formed; keys whose value is absent are left out of the command.
import { invoke, listen } from "../../lib/platform";
import { wellFormed } from "./well-formed";

export type AgentCommand = { type: string } & Record<string, unknown>;

export function agentStart(projectPath: string, resume?: string | null, issueContext?: string | null): Promise<string> {
  return invoke<string>("agent_start", wellFormed({ projectPath, resume: resume ?? null, issueContext: issueContext ?? null }));
}

export function agentSend(sessionId: string, command: AgentCommand): Promise<null> {
  return invoke<null>("agent_send", wellFormed({ sessionId, command }));
}

export function agentShutdown(sessionId: string): Promise<null> {
  return invoke<null>("agent_shutdown", wellFormed({ sessionId }));
}

export function sendUserMessage(sessionId: string, text: string): Promise<null> {
  return agentSend(sessionId, { type: "user_message", text });
}

/** The changed input is part of the command but never sent by this interface. */
export function sendApprovalDecision(
  sessionId: string,
  correlationId: string,
  allow: boolean,
  updatedInput?: unknown,
): Promise<null> {
  const command: AgentCommand = { type: "approval_decision", correlationId, allow };
  if (updatedInput !== undefined) command.updatedInput = updatedInput;
  return agentSend(sessionId, command);
}

export function sendQuestionAnswer(sessionId: string, correlationId: string, answers: string[]): Promise<null> {
  return agentSend(sessionId, { type: "question_answer", correlationId, answers });
}

export function sendToolExecResult(
  sessionId: string,
  correlationId: string,
  ok: boolean,
  result?: unknown,
  error?: string,
): Promise<null> {
  const command: AgentCommand = { type: "tool_exec_result", correlationId, ok };
  if (result !== undefined) command.result = result;
  if (error !== undefined) command.error = error;
  return agentSend(sessionId, command);
}

export function sendInterrupt(sessionId: string): Promise<null> {
  return agentSend(sessionId, { type: "interrupt" });
}

export function agentEventName(sessionId: string): string {
  return `agent://${sessionId}`;
}

/**
 * Subscribes to a session's events. The back end sends each line of the sidecar as a JSON string;
 * it is parsed here and a line that does not parse is dropped. Resolves once the subscription is
 * live, to the function that ends it.
 */
export async function listenAgentEvents(sessionId: string, handler: (event: unknown) => void): Promise<() => void> {
  const unlisten = await listen(agentEventName(sessionId), (payload) => {
    if (typeof payload !== "string") return;
    let parsed: unknown;
    try {
      parsed = JSON.parse(payload);
    } catch {
      return;
    }
    handler(parsed);
  });
  return unlisten;
}
