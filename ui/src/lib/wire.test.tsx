import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => ({
  invoke: vi.fn<(cmd: string, args?: Record<string, unknown>) => Promise<unknown>>(),
  pickFolder: vi.fn(),
}));
vi.mock("./platform", () => bridge);

import { ErrorBox } from "../components/error-box";
import { api, useAppState } from "./api";
import { createQueryClient } from "./query-client";

const cache = (fields: Record<string, unknown> = {}) => ({
  fetched_at: "2025-01-01T00:00:00Z",
  issues: [],
  blocked_ids: [],
  order: null,
  archived_ids: [],
  ...fields,
});
const state = (fields: Record<string, unknown> = {}) => ({ dev_root: "/dev", projects: [], ignored: [], issues: {}, ...fields });

beforeEach(() => {
  bridge.invoke.mockReset();
});

describe("answers that the interface cannot read", () => {
  it.each<[string, () => Promise<unknown>, unknown, string]>([
    [
      "no state at all",
      () => api.getAppState(),
      null,
      "get_app_state gave an answer the interface cannot read: the answer is not an object",
    ],
    ["a root of another type", () => api.scanProjects(), state({ dev_root: 7 }), "the answer.dev_root is not a text"],
    [
      "a project without a name",
      () => api.setDevRoot("/dev"),
      state({ projects: [{ name: "a", path: "/dev/a" }, { path: "/dev/b" }] }),
      "set_dev_root gave an answer the interface cannot read: the answer.projects[1].name is not a text",
    ],
    [
      "ignored paths that are not a list",
      () => api.ignoreProject("/p"),
      state({ ignored: "/p" }),
      "the answer.ignored is not a list",
    ],
    [
      "a cache of the state without its fetch time",
      () => api.unignoreProject("/p"),
      state({ issues: { "/dev/a": { issues: [] } } }),
      'the answer.issues["/dev/a"].fetched_at is not a text',
    ],
    ["issues that are not a list", () => api.listIssues("/p"), cache({ issues: {} }), "the answer.issues is not a list"],
    [
      "a blocked id that is not a text",
      () => api.updateIssueStatus("/p", "p-1", "open"),
      cache({ blocked_ids: [1] }),
      "the answer.blocked_ids[0] is not a text",
    ],
    [
      "archived ids missing",
      () => api.listIssues("/p"),
      cache({ archived_ids: undefined }),
      "the answer.archived_ids is not a list",
    ],
    [
      "an issue without an id",
      () => api.getIssue("/p", "p-1"),
      { title: "Login" },
      "get_issue gave an answer the interface cannot read: the answer is not an issue with a text id",
    ],
    [
      "a write without its cache",
      () => api.createIssue("/p", { title: "T" }),
      { id: "p-2" },
      "the answer.cache is not an object",
    ],
    [
      "a write with a cache of no issues",
      () => api.updateIssue("/p", { id: "p-1" }),
      { id: "p-1", cache: cache({ issues: null }) },
      "the answer.cache.issues is not a list",
    ],
    [
      "a hit without a score",
      () => api.semanticSearch("q"),
      [{ id: "p-1", score: 0.5 }, { id: "p-2" }],
      "the answer[1].score is not a number",
    ],
    [
      "a home directory that is not a text",
      () => api.getHomeDir(),
      null,
      "get_home_dir gave an answer the interface cannot read: the answer is not a text",
    ],
    [
      "an archived conversation with a title of another type",
      () => api.listArchivedAgentSessions("project:/p"),
      [{ uid: "u1", archivedAt: 1, messageCount: 2, cost: null, sdkSessionId: null, title: 5, updatedAt: null }],
      "the answer[0].title is not a text",
    ],
  ])("%s is refused with a text that names it", async (_what, call, answer, message) => {
    bridge.invoke.mockResolvedValue(answer);
    const refusal = await call().then(
      () => null,
      (error: unknown) => error,
    );
    expect(typeof refusal).toBe("string");
    expect(refusal).toContain(message);
  });

  it("shows the refusal where the page shows a failed call, instead of failing later", async () => {
    bridge.invoke.mockResolvedValue(state({ projects: null }));
    function Page() {
      const appState = useAppState();
      return appState.isError ? <ErrorBox error={appState.error} /> : <p>{appState.data?.projects.length ?? "loading"}</p>;
    }
    render(
      <QueryClientProvider client={createQueryClient()}>
        <Page />
      </QueryClientProvider>,
    );
    expect((await screen.findByRole("alert")).textContent).toBe(
      "get_app_state gave an answer the interface cannot read: the answer.projects is not a list",
    );
  });
});

describe("the tracker's issues", () => {
  it("keep only what is an issue, and count a field of another type as absent", async () => {
    const plain = { id: "p-2", title: "Board", design: 5 };
    bridge.invoke.mockResolvedValue(
      cache({
        issues: [
          null,
          5,
          "p-0",
          { title: "no id" },
          { id: 7 },
          { id: "p-1", title: 7, status: "open", priority: "high", dependencies: {} },
          plain,
        ],
      }),
    );
    const answer = await api.listIssues("/p");
    expect(answer.issues).toEqual([{ id: "p-1", status: "open" }, plain]);
    // Fields that are not ours are the tracker's, left as they came; so is a well-formed issue.
    expect(answer.issues[1]).toBe(plain);
  });

  it("are the same objects when every element is an issue", async () => {
    const given = cache({ issues: [{ id: "p-1", title: "Login", priority: 1, dependencies: [] }] });
    bridge.invoke.mockResolvedValue(state({ issues: { "/dev/a": given } }));
    const answer = await api.getAppState();
    expect(answer.issues["/dev/a"]).toBe(given);
  });

  it("are checked in every cache of the state", async () => {
    bridge.invoke.mockResolvedValue(state({ issues: { "/dev/a": cache({ issues: [{ id: "a-1" }, null] }), "/dev/b": cache() } }));
    const answer = await api.getAppState();
    expect(answer.issues["/dev/a"]!.issues).toEqual([{ id: "a-1" }]);
    expect(answer.issues["/dev/b"]!.issues).toEqual([]);
  });

  it("of an issue's own answer lose their fields of another type too", async () => {
    bridge.invoke.mockResolvedValue({ id: "p-1", closed_at: 1741600000, description: "text" });
    await expect(api.getIssue("/p", "p-1")).resolves.toEqual({ id: "p-1", description: "text" });
  });
});
