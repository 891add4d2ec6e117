import { notifyManager, QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { api, queryKeys } from "../../lib/api";
import { createQueryClient } from "../../lib/query-client";
import type { AppState, ScoredId } from "../../lib/types";
import { useIssueSearch, type IssueSearchOptions } from "./use-issue-search";

notifyManager.setScheduler(queueMicrotask);

const cache = (issues: { id: string; title: string; description?: string }[]) => ({
  fetched_at: "",
  issues,
  blocked_ids: [],
  order: null,
  archived_ids: [],
});

const state: AppState = {
  dev_root: "/dev",
  projects: [
    { name: "alpha", path: "/dev/alpha" },
    { name: "old", path: "/dev/old" },
  ],
  ignored: ["/dev/old"],
  issues: {
    "/dev/alpha": cache([
      { id: "qa-1", title: "Login page crashes" },
      { id: "qa-2", title: "Slow board", description: "takes ten seconds" },
    ]),
    "/dev/old": cache([{ id: "qo-1", title: "Login of the old tool" }]),
  },
};

let semantic: ReturnType<typeof vi.fn<(query: string, topK?: number | null, filter?: string | null) => Promise<ScoredId[]>>>;

function renderSearch(query: string, options?: IssueSearchOptions) {
  const client = createQueryClient();
  client.setQueryData(queryKeys.appState, state);
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
  const hook = renderHook(({ q }: { q: string }) => useIssueSearch(q, options), { wrapper, initialProps: { q: query } });
  const ids = () => hook.result.current.map((entry) => `${entry.projectPath}#${entry.issue.id}`);
  return { ...hook, ids, client };
}

beforeEach(() => {
  semantic = vi.fn(async () => [] as ScoredId[]);
  vi.spyOn(api, "semanticSearch").mockImplementation(semantic);
  vi.spyOn(api, "getAppState").mockImplementation(() => new Promise(() => {}));
});

describe("the issue search", () => {
  it("shows lexical hits at once and asks the back end once, 180 ms after the last keystroke", async () => {
    semantic.mockResolvedValue([
      { id: "qa-2", score: 0.9 },
      { id: "qo-1", score: 0.8 }, // an ignored project's issue: not in this corpus
    ]);
    const { rerender, ids } = renderSearch("");
    rerender({ q: "l" });
    rerender({ q: "lo" });
    rerender({ q: "log" });
    expect(ids()).toEqual(["/dev/alpha#qa-1"]);
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(semantic).not.toHaveBeenCalled();
    await waitFor(() => expect(ids()).toEqual(["/dev/alpha#qa-1", "/dev/alpha#qa-2"]));
    expect(semantic.mock.calls).toEqual([["log", 50, null]]);
  });

  it("sends nothing for a query of white space and finds nothing", async () => {
    const { ids } = renderSearch("  \t ");
    await new Promise((resolve) => setTimeout(resolve, 250));
    expect(ids()).toEqual([]);
    expect(semantic).not.toHaveBeenCalled();
  });

  it("keeps the lexical hits when the search by meaning fails", async () => {
    semantic.mockRejectedValue("failed to load embedding model: no network");
    const { ids } = renderSearch("crash");
    await waitFor(() => expect(semantic).toHaveBeenCalled());
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(ids()).toEqual(["/dev/alpha#qa-1"]);
  });

  it("finds nothing on an ignored project's own page, and shows no other project's hits", async () => {
    semantic.mockResolvedValue([
      { id: "qa-1", score: 0.9 },
      { id: "qo-1", score: 0.5 },
    ]);
    const { ids } = renderSearch("login", { projectFilter: "/dev/old", limit: 8 });
    expect(ids()).toEqual([]);
    await waitFor(() => expect(semantic).toHaveBeenCalledWith("login", 8, "/dev/old"));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(ids()).toEqual([]);
  });

  it("shows no semantic hits while the same query is fetched again", async () => {
    semantic.mockResolvedValue([{ id: "qa-2", score: 0.9 }]);
    const { ids, client } = renderSearch("log");
    await waitFor(() => expect(ids()).toEqual(["/dev/alpha#qa-1", "/dev/alpha#qa-2"]));

    // The stored answer has gone stale: the query is asked again, and until the new answer is in
    // only the lexical hits show.
    let answer!: (hits: ScoredId[]) => void;
    semantic.mockImplementation(() => new Promise<ScoredId[]>((resolve) => (answer = resolve)));
    act(() => void client.invalidateQueries({ queryKey: ["semantic-search"] }));
    await waitFor(() => expect(semantic).toHaveBeenCalledTimes(2));
    expect(ids()).toEqual(["/dev/alpha#qa-1"]);
    await act(async () => answer([{ id: "qa-2", score: 0.9 }]));
    await waitFor(() => expect(ids()).toEqual(["/dev/alpha#qa-1", "/dev/alpha#qa-2"]));
  });

  it("finds nothing while disabled, and asks nothing", async () => {
    const { ids } = renderSearch("login", { enabled: false });
    await new Promise((resolve) => setTimeout(resolve, 250));
    expect(ids()).toEqual([]);
    expect(semantic).not.toHaveBeenCalled();
  });
});
