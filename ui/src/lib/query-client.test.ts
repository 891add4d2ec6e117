import { QueryObserver } from "@tanstack/react-query";
import { describe, expect, it, vi } from "vitest";
import { queryKeys } from "./api";
import { createQueryClient } from "./query-client";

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
