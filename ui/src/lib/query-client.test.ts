import { onlineManager } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import { queryKeys } from "./api";
import { createQueryClient } from "./query-client";

afterEach(() => {
  onlineManager.setOnline(true);
});

describe("query cache", () => {
  it("surfaces a failed query at once, without retrying", async () => {
    const client = createQueryClient();
    const fetch = vi.fn().mockRejectedValue("qn failed");
    await expect(client.fetchQuery({ queryKey: queryKeys.issues("/p"), queryFn: fetch })).rejects.toBe("qn failed");
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  // The back end runs on this machine: a web view that reports itself offline must still reach it.
  it("calls the back end while the browser reports itself offline", async () => {
    const client = createQueryClient();
    onlineManager.setOnline(false);
    await expect(client.fetchQuery({ queryKey: queryKeys.issues("/p"), queryFn: async () => ["qd-1"] })).resolves.toEqual([
      "qd-1",
    ]);
    const write = vi.fn(async () => "written");
    await expect(client.getMutationCache().build(client, { mutationFn: write }).execute(undefined)).resolves.toBe("written");
  });

  it("keeps the live agent sessions when nothing observes them, and lets other answers go", () => {
    vi.useFakeTimers();
    try {
      const client = createQueryClient();
      client.setQueryData(queryKeys.agentSessions, {});
      client.setQueryData(queryKeys.issues("/p"), []);
      vi.advanceTimersByTime(24 * 3600 * 1000);
      expect(client.getQueryData(queryKeys.agentSessions)).toEqual({});
      expect(client.getQueryData(queryKeys.issues("/p"))).toBeUndefined();
    } finally {
      vi.useRealTimers();
    }
  });
});
