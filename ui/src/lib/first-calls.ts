// The two calls the first screen needs, made by the entry before the rest of the interface's code
// has loaded: their answers travel (a large one fetched and parsed) while that code is fetched and
// compiled, so that the first render usually finds the projects already there. Each early answer
// is taken once, by the start; whoever asks after that makes a call of its own.
import { invoke } from "./platform";

export interface FirstCalls {
  /** `get_app_state`, as the back end answered it (unchecked). */
  appState: () => Promise<unknown>;
  /** `list_agent_sessions`, as the back end answered it (unchecked). */
  agentSessions: () => Promise<unknown>;
}

/** The early answer the first time, a fresh call of `call` every time after. */
function takenOnce<T>(early: Promise<T>, call: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | null = early;
  return () => {
    const answer = pending ?? call();
    pending = null;
    return answer;
  };
}

function early(cmd: string): () => Promise<unknown> {
  const answer = invoke<unknown>(cmd, {});
  // Taken later; a failure reaches whoever takes it, not the unhandled-rejection log.
  answer.catch(() => {});
  return takenOnce(answer, () => invoke<unknown>(cmd, {}));
}

/** Sends the first screen's calls; the sessions' (small) answer first. */
export function startFirstCalls(): FirstCalls {
  const agentSessions = early("list_agent_sessions");
  const appState = early("get_app_state");
  return { appState, agentSessions };
}
