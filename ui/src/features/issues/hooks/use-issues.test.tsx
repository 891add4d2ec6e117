import { onlineManager, QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import { useSyncExternalStore, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, queryKeys } from "../../../lib/api";
import { createQueryClient } from "../../../lib/query-client";
import type { AppState, BoardOrder, Issue, IssueCache } from "../../../lib/types";
import {
  epicOrderKey,
  readEpicOrder,
  useEpicOrder,
  useIssue,
  useOptimisticStatuses,
  useProjectIssues,
  useSetArchivedIds,
  useSetBoardOrder,
  useStatusMutation,
  useUpdateIssue,
  writeEpicOrder,
  writeIssueCache,
} from "./use-issues";

// The focus tick, driven by the test instead of window focus changes.
const focusTick = vi.hoisted(() => {
  let value = 0;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    bump: () => {
      value += 1;
      listeners.forEach((listener) => listener());
    },
  };
});
vi.mock("../../../lib/focus-refresh", () => ({
  useFocusRefreshTick: () => useSyncExternalStore(focusTick.subscribe, focusTick.get),
}));

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A fake back-end call: every call waits until the test answers it. */
function fakeCall<A extends unknown[], T>() {
  const calls: { args: A; answer: Deferred<T> }[] = [];
  const fn = (...args: A) => {
    const answer = deferred<T>();
    calls.push({ args, answer });
    return answer.promise;
  };
  return { calls, fn };
}

const P = "/dev/alpha";
const Q = "/dev/beta";

function cache(issues: Issue[], extra: Partial<IssueCache> = {}): IssueCache {
  return { fetched_at: "2024-01-01T00:00:00Z", issues, blocked_ids: [], order: null, archived_ids: [], ...extra };
}

function appState(issues: Record<string, IssueCache>): AppState {
  return { dev_root: "/dev", projects: [], ignored: [], issues, agent_sessions: {} };
}

const layout = (partial: Partial<BoardOrder>): BoardOrder => ({
  inbox: [],
  ready: [],
  in_progress: [],
  done: [],
  ...partial,
});

const NO_ISSUES: Issue[] = [];

let client: QueryClient;
const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;

const issuesOf = (path = P) => client.getQueryData<IssueCache>(queryKeys.issues(path));
const appStateOf = () => client.getQueryData<AppState>(queryKeys.appState);
const statusOf = (c: IssueCache | undefined, id: string) => c?.issues.find((i) => i.id === id)?.status;

beforeEach(() => {
  client = createQueryClient();
  localStorage.clear();
});

afterEach(() => {
  client.clear();
});

describe("useStatusMutation and useOptimisticStatuses", () => {
  function renderStatusHooks(path = P) {
    return renderHook(
      () => {
        const mutation = useStatusMutation(path);
        const listed = useProjectIssues(path).data?.issues ?? NO_ISSUES;
        const shown = useOptimisticStatuses(path, listed);
        return { mutation, listed, shown };
      },
      { wrapper },
    );
  }

  it("runs two changes of one project one after the other and shows the later status at once", async () => {
    const start = cache([
      { id: "a", status: "open", title: "A" },
      { id: "b", status: "open" },
    ]);
    writeIssueCache(client, P, start);
    client.setQueryData(queryKeys.appState, appState({ [P]: start }));
    const status = fakeCall<Parameters<typeof api.updateIssueStatus>, IssueCache>();
    vi.spyOn(api, "updateIssueStatus").mockImplementation(status.fn);
    vi.spyOn(api, "listIssues").mockImplementation(() => new Promise(() => {}));

    const { result } = renderStatusHooks();
    let first!: Promise<IssueCache>;
    let second!: Promise<IssueCache>;
    act(() => {
      first = result.current.mutation.mutateAsync({ id: "a", status: "in_progress" });
      second = result.current.mutation.mutateAsync({ id: "a", status: "closed", reason: "done" });
    });

    await waitFor(() => expect(status.calls).toHaveLength(1));
    expect(status.calls[0]!.args).toEqual([P, "a", "in_progress", null]);
    expect(statusOf(issuesOf(), "a")).toBe("closed");
    expect(statusOf(appStateOf()?.issues[P], "a")).toBe("closed");
    expect(issuesOf()?.issues[0]?.title).toBe("A");
    expect(result.current.shown.find((i) => i.id === "a")?.status).toBe("closed");

    // The first answer's refresh does not know the queued change; the overlay keeps it shown.
    const refreshed1 = cache([
      { id: "a", status: "in_progress" },
      { id: "b", status: "open" },
    ]);
    await act(async () => {
      status.calls[0]!.answer.resolve(refreshed1);
      await first;
    });
    await waitFor(() => expect(status.calls).toHaveLength(2));
    expect(status.calls[1]!.args).toEqual([P, "a", "closed", "done"]);
    expect(issuesOf()).toEqual(refreshed1);
    expect(appStateOf()?.issues[P]).toEqual(refreshed1);
    expect(result.current.shown.find((i) => i.id === "a")?.status).toBe("closed");

    const refreshed2 = cache([
      { id: "a", status: "closed" },
      { id: "b", status: "open" },
    ]);
    await act(async () => {
      status.calls[1]!.answer.resolve(refreshed2);
      await second;
    });
    expect(issuesOf()).toEqual(refreshed2);
    expect(appStateOf()?.issues[P]).toEqual(refreshed2);
    await waitFor(() => expect(result.current.shown).toBe(result.current.listed));
    expect(result.current.listed).toEqual(refreshed2.issues);
  });

  it("does not hold back a status change of another project", async () => {
    const status = fakeCall<Parameters<typeof api.updateIssueStatus>, IssueCache>();
    vi.spyOn(api, "updateIssueStatus").mockImplementation(status.fn);
    const p = renderHook(() => useStatusMutation(P), { wrapper });
    const q = renderHook(() => useStatusMutation(Q), { wrapper });
    act(() => {
      p.result.current.mutate({ id: "a", status: "closed" });
      p.result.current.mutate({ id: "b", status: "closed" });
      q.result.current.mutate({ id: "c", status: "closed" });
    });
    await waitFor(() => expect(status.calls.map((c) => c.args[1])).toEqual(["a", "c"]));
  });

  it("puts back the values from before the change when it fails, not a refresh that landed since", async () => {
    const start = cache([{ id: "a", status: "open" }]);
    const startState = appState({ [P]: start });
    writeIssueCache(client, P, start);
    client.setQueryData(queryKeys.appState, startState);
    const status = fakeCall<Parameters<typeof api.updateIssueStatus>, IssueCache>();
    vi.spyOn(api, "updateIssueStatus").mockImplementation(status.fn);

    const { result } = renderHook(() => useStatusMutation(P), { wrapper });
    let change!: Promise<IssueCache>;
    act(() => {
      change = result.current.mutateAsync({ id: "a", status: "closed" });
    });
    await waitFor(() => expect(status.calls).toHaveLength(1));
    expect(statusOf(issuesOf(), "a")).toBe("closed");

    writeIssueCache(
      client,
      P,
      cache([
        { id: "a", status: "open" },
        { id: "new", status: "open" },
      ]),
    );
    status.calls[0]!.answer.reject("qn update failed: no such issue");
    await expect(change).rejects.toBe("qn update failed: no such issue");
    expect(issuesOf()).toEqual(start);
    expect(appStateOf()).toEqual(startState);
    // The remembered values were copies: the patch never touched them.
    expect(start.issues[0]?.status).toBe("open");
  });

  it("keeps a refresh that started before the change from overwriting its patch", async () => {
    writeIssueCache(client, P, cache([{ id: "a", status: "open" }]));
    const list = fakeCall<[string], IssueCache>();
    vi.spyOn(api, "listIssues").mockImplementation(list.fn);
    const status = fakeCall<Parameters<typeof api.updateIssueStatus>, IssueCache>();
    vi.spyOn(api, "updateIssueStatus").mockImplementation(status.fn);

    const { result } = renderHook(() => ({ issues: useProjectIssues(P), status: useStatusMutation(P) }), {
      wrapper,
    });
    act(() => {
      void client.refetchQueries({ queryKey: queryKeys.issues(P) });
    });
    await waitFor(() => expect(list.calls).toHaveLength(1));
    act(() => result.current.status.mutate({ id: "a", status: "in_progress" }));
    await waitFor(() => expect(status.calls).toHaveLength(1));
    await act(async () => list.calls[0]!.answer.resolve(cache([{ id: "a", status: "open" }])));
    expect(statusOf(issuesOf(), "a")).toBe("in_progress");
  });

  it("changes nothing for a project whose cache is not loaded, and stores the answer as its cache", async () => {
    client.setQueryData(queryKeys.appState, appState({}));
    const answer = cache([{ id: "a", status: "closed" }]);
    vi.spyOn(api, "updateIssueStatus").mockResolvedValue(answer);
    const { result } = renderHook(() => useStatusMutation(P), { wrapper });
    await act(() => result.current.mutateAsync({ id: "a", status: "closed" }));
    expect(api.updateIssueStatus).toHaveBeenCalledWith(P, "a", "closed", null);
    expect(issuesOf()).toEqual(answer);
    expect(appStateOf()?.issues[P]).toEqual(answer);
  });
});

describe("while the browser reports no network", () => {
  afterEach(() => onlineManager.setOnline(true));

  it("still reaches the local back end with queries and issue writes", async () => {
    onlineManager.setOnline(false);
    vi.spyOn(api, "listIssues").mockResolvedValue(cache([{ id: "a", status: "open" }]));
    vi.spyOn(api, "updateIssueStatus").mockResolvedValue(cache([{ id: "a", status: "closed" }]));
    const { result } = renderHook(() => ({ issues: useProjectIssues(P), status: useStatusMutation(P) }), {
      wrapper,
    });
    await waitFor(() => expect(result.current.issues.data?.issues).toHaveLength(1));
    await act(() => result.current.status.mutateAsync({ id: "a", status: "closed" }));
    expect(statusOf(issuesOf(), "a")).toBe("closed");
  });
});

describe("useSetBoardOrder and useSetArchivedIds", () => {
  it("writes the layout to both copies and calls at once, not queued behind the write scope", async () => {
    const start = cache([{ id: "a", status: "open" }]);
    writeIssueCache(client, P, start);
    client.setQueryData(queryKeys.appState, appState({ [P]: start }));
    vi.spyOn(api, "updateIssueStatus").mockImplementation(() => new Promise(() => {}));
    const order = fakeCall<[string, BoardOrder], null>();
    vi.spyOn(api, "setBoardOrder").mockImplementation(order.fn);

    const { result } = renderHook(() => ({ status: useStatusMutation(P), setOrder: useSetBoardOrder(P) }), {
      wrapper,
    });
    act(() => result.current.status.mutate({ id: "a", status: "closed" }));
    await waitFor(() => expect(api.updateIssueStatus).toHaveBeenCalledTimes(1));

    const next = layout({ done: ["a"] });
    let write!: Promise<null>;
    act(() => {
      write = result.current.setOrder(next);
    });
    expect(order.calls.map((c) => c.args)).toEqual([[P, next]]);
    expect(issuesOf()?.order).toEqual(next);
    expect(appStateOf()?.issues[P]?.order).toEqual(next);

    // No roll-back of its own: a failure leaves the new layout in the cache.
    order.calls[0]!.answer.reject("failed to persist board order: disk full");
    await expect(write).rejects.toBe("failed to persist board order: disk full");
    expect(issuesOf()?.order).toEqual(next);
  });

  it("writes the archived ids into the copies that exist", async () => {
    writeIssueCache(client, P, cache([{ id: "a", status: "closed" }]));
    vi.spyOn(api, "setArchivedIds").mockResolvedValue(null);
    const { result } = renderHook(() => useSetArchivedIds(P), { wrapper });
    await act(() => result.current(["a"]));
    expect(api.setArchivedIds).toHaveBeenCalledWith(P, ["a"]);
    expect(issuesOf()?.archived_ids).toEqual(["a"]);
    expect(appStateOf()).toBeUndefined();
  });
});

describe("useProjectIssues", () => {
  it("shows the application state's cache while loading, stores the answer in both, reloads on the focus tick", async () => {
    const stored = cache([{ id: "old", status: "open" }]);
    client.setQueryData(queryKeys.appState, appState({ [P]: stored }));
    const list = fakeCall<[string], IssueCache>();
    vi.spyOn(api, "listIssues").mockImplementation(list.fn);

    const { result } = renderHook(() => useProjectIssues(P), { wrapper });
    expect(result.current.data).toEqual(stored);
    await waitFor(() => expect(list.calls).toHaveLength(1));
    expect(result.current.isFetching).toBe(true);

    const fresh = cache([{ id: "new", status: "open" }]);
    await act(async () => list.calls[0]!.answer.resolve(fresh));
    await waitFor(() => expect(result.current.data).toEqual(fresh));
    expect(appStateOf()?.issues[P]).toEqual(fresh);
    expect(list.calls).toHaveLength(1);

    act(() => focusTick.bump());
    await waitFor(() => expect(list.calls).toHaveLength(2));
    list.calls[1]!.answer.reject("qn list failed");
    await waitFor(() => expect(result.current.isError).toBe(true));
    expect(result.current.error).toBe("qn list failed");
    expect(result.current.data).toEqual(fresh);
  });

  it("goes on showing the application state's cache when the first refresh fails, and follows it", async () => {
    const stored = cache([{ id: "old", status: "open" }], { archived_ids: ["old"] });
    client.setQueryData(queryKeys.appState, appState({ [P]: stored }));
    const list = fakeCall<[string], IssueCache>();
    vi.spyOn(api, "listIssues").mockImplementation(list.fn);
    const getAppState = vi.spyOn(api, "getAppState");

    const { result } = renderHook(() => useProjectIssues(P), { wrapper });
    await waitFor(() => expect(list.calls).toHaveLength(1));
    await act(async () => list.calls[0]!.answer.reject("qn list failed"));
    await waitFor(() => expect(result.current.isError).toBe(true));
    expect(result.current.error).toBe("qn list failed");
    expect(result.current.data).toEqual(stored);

    // A write to the stored copy (a restore from the archive) shows at once.
    const restored = { ...stored, archived_ids: [] };
    act(() => client.setQueryData(queryKeys.appState, appState({ [P]: restored })));
    await waitFor(() => expect(result.current.data).toEqual(restored));
    expect(getAppState).not.toHaveBeenCalled();
  });

  it("has nothing to show when the first refresh fails and nothing is stored", async () => {
    const list = fakeCall<[string], IssueCache>();
    vi.spyOn(api, "listIssues").mockImplementation(list.fn);
    vi.spyOn(api, "getAppState").mockImplementation(() => new Promise(() => {}));
    const { result } = renderHook(() => useProjectIssues(P), { wrapper });
    await waitFor(() => expect(list.calls).toHaveLength(1));
    await act(async () => list.calls[0]!.answer.reject("qn list failed"));
    await waitFor(() => expect(result.current.isError).toBe(true));
    expect(result.current.data).toBeUndefined();
  });
});

describe("useIssue", () => {
  it("puts the fetched issue in place of the list form in both copies, never adding it", async () => {
    const list = cache([{ id: "a", status: "open", title: "short" }]);
    writeIssueCache(client, P, list);
    client.setQueryData(queryKeys.appState, appState({ [P]: list }));
    const get = fakeCall<[string, string], Issue>();
    vi.spyOn(api, "getIssue").mockImplementation(get.fn);

    const { result } = renderHook(() => useIssue(P, "a"), { wrapper });
    expect(result.current.data).toEqual(list.issues[0]);
    await waitFor(() => expect(get.calls).toHaveLength(1));
    const full = { id: "a", status: "open", title: "short", design: "long form" };
    await act(async () => get.calls[0]!.answer.resolve(full));
    await waitFor(() => expect(result.current.data).toEqual(full));
    expect(issuesOf()?.issues).toEqual([full]);
    expect(appStateOf()?.issues[P]?.issues).toEqual([full]);

    const other = renderHook(() => useIssue(P, "zz"), { wrapper });
    await waitFor(() => expect(get.calls).toHaveLength(2));
    await act(async () => get.calls[1]!.answer.resolve({ id: "zz", status: "open" }));
    await waitFor(() => expect(other.result.current.data).toEqual({ id: "zz", status: "open" }));
    expect(issuesOf()?.issues.map((i) => i.id)).toEqual(["a"]);
  });

  it("keeps the list copy's dependency edges in both copies, the query holding the long form", async () => {
    const edges = [{ depends_on_id: "b", type: "blocks" }];
    const list = cache([
      { id: "a", status: "open", title: "short", dependencies: edges },
      { id: "b", status: "open" },
      { id: "c", status: "open" },
    ]);
    writeIssueCache(client, P, list);
    client.setQueryData(queryKeys.appState, appState({ [P]: list }));
    const summaries = [{ id: "b", title: "B", status: "open", priority: 1, issue_type: "task" }];
    const long: Record<string, Issue> = {
      a: { id: "a", status: "open", title: "short", design: "long form", dependencies: summaries, dependents: [] },
      c: { id: "c", status: "open", notes: "n", dependencies: summaries },
    };
    vi.spyOn(api, "getIssue").mockImplementation(async (_path, id) => long[id]!);

    for (const id of ["a", "c"]) {
      const { result } = renderHook(() => useIssue(P, id), { wrapper });
      await waitFor(() => expect(result.current.data).toEqual(long[id]));
    }
    const expected = [
      { id: "a", status: "open", title: "short", design: "long form", dependencies: edges, dependents: [] },
      { id: "b", status: "open" },
      // A list copy without edges gets none: summaries are not edges.
      { id: "c", status: "open", notes: "n" },
    ];
    expect(issuesOf()?.issues).toEqual(expected);
    expect(appStateOf()?.issues[P]?.issues).toEqual(expected);
    expect(client.getQueryData(queryKeys.issue(P, "a"))).toEqual(long.a);
  });

  it("reloads on the focus tick only while enabled", async () => {
    vi.spyOn(api, "getIssue").mockResolvedValue({ id: "a", status: "open" });
    const { rerender } = renderHook(({ enabled }) => useIssue(P, "a", { enabled }), {
      wrapper,
      initialProps: { enabled: false },
    });
    act(() => focusTick.bump());
    await act(async () => {});
    expect(api.getIssue).not.toHaveBeenCalled();

    rerender({ enabled: true });
    await waitFor(() => expect(api.getIssue).toHaveBeenCalledTimes(1));
    act(() => focusTick.bump());
    await waitFor(() => expect(api.getIssue).toHaveBeenCalledTimes(2));
  });
});

describe("useUpdateIssue", () => {
  it.each([
    ["replaces the single-issue entry with the list form when the refresh holds the issue", true],
    ["leaves the single-issue entry when the refresh does not hold the issue", false],
  ])("%s", async (_name, holds) => {
    const long = { id: "a", status: "open", design: "long form" };
    client.setQueryData(queryKeys.issue(P, "a"), long);
    const listForm = { id: "a", status: "open", title: "renamed" };
    const refreshed = cache(holds ? [listForm] : [{ id: "b", status: "open" }]);
    vi.spyOn(api, "updateIssue").mockResolvedValue({ id: "a", cache: refreshed });
    const { result } = renderHook(() => useUpdateIssue(P), { wrapper });
    await act(() => result.current.mutateAsync({ id: "a", title: "renamed" }));
    expect(issuesOf()).toEqual(refreshed);
    expect(client.getQueryData(queryKeys.issue(P, "a"))).toEqual(holds ? listForm : long);
  });
});

describe("epic sub-board layouts", () => {
  const E = "alpha-7";

  it.each([
    ["nothing stored", null, null],
    ["text that does not parse", "{not json", null],
    ["JSON that is not a layout", '{"inbox":[],"ready":"x"}', null],
    ["a stored layout", JSON.stringify(layout({ ready: ["c1"] })), layout({ ready: ["c1"] })],
  ])("reads %s", (_name, text, expected) => {
    if (text !== null) localStorage.setItem(epicOrderKey(P, E), text);
    expect(readEpicOrder(P, E)).toEqual(expected);
    const { result } = renderHook(() => useEpicOrder(P, E));
    expect(result.current.order).toEqual(expected);
  });

  it("reads nothing stored when local storage throws", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(readEpicOrder(P, E)).toBeNull();
  });

  it("takes layouts written for its own project and epic only", () => {
    const { result } = renderHook(() => useEpicOrder(P, E));
    act(() => writeEpicOrder(P, "other-epic", layout({ done: ["x"] })));
    act(() => writeEpicOrder(Q, E, layout({ done: ["y"] })));
    expect(result.current.order).toBeNull();

    const mine = layout({ in_progress: ["c1"] });
    act(() => writeEpicOrder(P, E, mine));
    expect(result.current.order).toEqual(mine);
    expect(JSON.parse(localStorage.getItem(epicOrderKey(P, E))!)).toEqual(mine);
    expect(JSON.parse(localStorage.getItem(epicOrderKey(Q, E))!)).toEqual(layout({ done: ["y"] }));
  });

  it("fires the event even when storing fails", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    const { result } = renderHook(() => useEpicOrder(P, E));
    act(() => writeEpicOrder(P, E, layout({ ready: ["c2"] })));
    expect(result.current.order).toEqual(layout({ ready: ["c2"] }));
  });

  it("commit stores and sets its own state without announcing it", async () => {
    const heard = vi.fn();
    window.addEventListener("quarn:epic-order", heard);
    const { result } = renderHook(() => useEpicOrder(P, E));
    const next = layout({ ready: ["c1", "c2"] });
    await act(() => result.current.commit(next));
    expect(result.current.order).toEqual(next);
    expect(readEpicOrder(P, E)).toEqual(next);
    expect(heard).not.toHaveBeenCalled();
    window.removeEventListener("quarn:epic-order", heard);
  });
});
