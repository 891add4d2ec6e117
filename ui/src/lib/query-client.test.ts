import { QueryObserver } from "@tanstack/react-query";
import { beforeEach, describe, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), pickFolder: vi.fn() }));
vi.mock("./platform", () => bridge);

import { preloadAgentSessions } from "./agent-sessions-preload";
import { queryKeys } from "./api";
import { createQueryClient } from "./query-client";

beforeEach(() => {
  bridge.invoke.mockReset();
});

describe("query cache", () => {
  it("surfaces a failed query at once, without retrying", async () => {
    const client = createQueryClient();
    const fetch = vi.fn().mockRejectedValue("qn failed");
    await expect(client.fetchQuery({ queryKey: queryKeys.issues("/p"), queryFn: fetch })).rejects.toBe("qn failed");
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it("treats data as fresh for 30 s, the agent sessions forever", () => {
    vi.useFakeTimers();
    const client = createQueryClient();
    client.setQueryData(queryKeys.appState, { dev_root: null, projects: [], ignored: [], issues: {} });
    client.setQueryData(queryKeys.agentSessions, {});
    const stale = (queryKey: readonly unknown[]) =>
      new QueryObserver(client, { queryKey, queryFn: () => null }).getCurrentResult().isStale;
    vi.advanceTimersByTime(29_999);
    expect(stale(queryKeys.appState)).toBe(false);
    vi.advanceTimersByTime(2);
    expect(stale(queryKeys.appState)).toBe(true);
    vi.advanceTimersByTime(24 * 3600 * 1000);
    expect(stale(queryKeys.agentSessions)).toBe(false);
    vi.useRealTimers();
  });
});

describe("agent-session preload", () => {
  it("puts every live session into the cache", async () => {
    const sessions = { "project:/p": { sdkSessionId: "s", cost: 1, updatedAt: 2, messages: [] } };
    bridge.invoke.mockResolvedValue(sessions);
    const client = createQueryClient();
    await preloadAgentSessions(client);
    expect(bridge.invoke).toHaveBeenCalledWith("load_all_agent_sessions", {});
    expect(client.getQueryData(queryKeys.agentSessions)).toEqual(sessions);
  });

  it.each([["command load_all_agent_sessions not found"], ["sessions db mutex poisoned"]])(
    "answers an empty set when the back end fails with %j",
    async (error) => {
      vi.spyOn(console, "warn").mockImplementation(() => {});
      bridge.invoke.mockRejectedValue(error);
      const client = createQueryClient();
      await expect(preloadAgentSessions(client)).resolves.toBeUndefined();
      expect(client.getQueryData(queryKeys.agentSessions)).toEqual({});
    },
  );
});
