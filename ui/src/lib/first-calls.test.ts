// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Deferred } from "../test-utils";

// A plain function rather than a mock function: a mock's record of its results handles the
// promises it returns, which would hide a rejection that nothing else handles.
const bridge = vi.hoisted(() => ({
  sent: [] as { cmd: string; args: unknown; answer: Deferred<unknown> }[],
}));
vi.mock("./platform", async () => {
  const { deferred } = await import("../test-utils");
  return {
    invoke: (cmd: string, args?: Record<string, unknown>) => {
      const answer = deferred<unknown>();
      bridge.sent.push({ cmd, args, answer });
      return answer.promise;
    },
  };
});

import { startFirstCalls } from "./first-calls";

const sent = bridge.sent;

beforeEach(() => {
  sent.length = 0;
});

describe("startFirstCalls", () => {
  it("sends the sessions' call, then the state's, before anyone asks", () => {
    startFirstCalls();
    expect(sent.map((call) => call.cmd)).toEqual(["list_agent_sessions", "get_app_state"]);
    expect(sent.map((call) => call.args)).toEqual([{}, {}]);
  });

  it("gives the early answer to the first who asks and makes a fresh call for each later one", async () => {
    const first = startFirstCalls();
    sent[1]!.answer.resolve({ state: "at the start" });
    await expect(first.appState()).resolves.toEqual({ state: "at the start" });
    expect(sent).toHaveLength(2);

    const later = first.appState();
    expect(sent.map((call) => call.cmd)).toEqual(["list_agent_sessions", "get_app_state", "get_app_state"]);
    sent[2]!.answer.resolve({ state: "now" });
    await expect(later).resolves.toEqual({ state: "now" });
  });

  it("hands an early failure to whoever takes it, and a retry calls again", async () => {
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      const first = startFirstCalls();
      sent[0]!.answer.reject("the back end is not ready");
      // A turn of the event loop: an early failure nobody has taken yet must not count as unhandled.
      await new Promise((resolve) => setImmediate(resolve));
      expect(unhandled).not.toHaveBeenCalled();

      await expect(first.agentSessions()).rejects.toBe("the back end is not ready");
      const retry = first.agentSessions();
      sent[2]!.answer.resolve({});
      await expect(retry).resolves.toEqual({});
    } finally {
      process.off("unhandledRejection", unhandled);
    }
  });
});
