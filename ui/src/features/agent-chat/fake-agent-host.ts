// For tests: a stand-in for the back end and its event stream, answering the commands the chat
// calls and letting a test play the sidecar's events on a session's event name.
import { vi, type Mock } from "vitest";

type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeAgentHost {
  invoke: Mock<(command: string, args?: Record<string, unknown>) => Promise<unknown>>;
  listen: Mock<(name: string, handler: (payload: unknown) => void) => Promise<() => void>>;
  /** Commands called, in order, with their arguments. */
  calls: Array<[string, Record<string, unknown>]>;
  /** Answers by command name; a thrown value or rejected promise fails the call. */
  answers: Record<string, Answer>;
  /** Plays one sidecar line (an object is written as JSON text) on a session's event name. */
  emit(sessionId: string, line: unknown): void;
  /** Plays the host's report that its event stream lost the events `from` to `to`. */
  emitGap(from: number, to: number): void;
  listening(sessionId: string): boolean;
  commandsSent(sessionId?: string): Array<Record<string, unknown>>;
  called(command: string): Array<Record<string, unknown>>;
  reset(): void;
}

export function createFakeAgentHost(): FakeAgentHost {
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  let nextSession = 0;
  const defaults = (): Record<string, Answer> => ({
    get_app_state: () => ({ dev_root: null, projects: [], ignored: [], issues: {} }),
    agent_start: () => `agent-${nextSession++}`,
  });
  const host: FakeAgentHost = {
    calls: [],
    answers: defaults(),
    invoke: vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
      host.calls.push([command, args]);
      const answer = host.answers[command];
      return answer ? answer(args) : null;
    }),
    listen: vi.fn(async (name: string, handler: (payload: unknown) => void) => {
      host.calls.push(["listen", { name }]);
      let set = handlers.get(name);
      if (!set) handlers.set(name, (set = new Set()));
      const entry = (payload: unknown) => handler(payload);
      set.add(entry);
      return () => set!.delete(entry);
    }),
    emit(sessionId, line) {
      const text = typeof line === "string" ? line : JSON.stringify(line);
      for (const handler of [...(handlers.get(`agent://${sessionId}`) ?? [])]) handler(text);
    },
    emitGap(from, to) {
      for (const handler of [...(handlers.get("quarn://gap") ?? [])]) handler({ from, to });
    },
    listening(sessionId) {
      return (handlers.get(`agent://${sessionId}`)?.size ?? 0) > 0;
    },
    commandsSent(sessionId) {
      return host.calls
        .filter(([command, args]) => command === "agent_send" && (sessionId === undefined || args.sessionId === sessionId))
        .map(([, args]) => args.command as Record<string, unknown>);
    },
    called(command) {
      return host.calls.filter(([name]) => name === command).map(([, args]) => args);
    },
    reset() {
      handlers.clear();
      nextSession = 0;
      host.calls.length = 0;
      host.answers = defaults();
      host.invoke.mockClear();
      host.listen.mockClear();
    },
  };
  return host;
}
