import { I18nProvider } from "@lingui/react";
import { notifyManager, QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  getRouteApi,
  Outlet,
  RouterProvider,
} from "@tanstack/react-router";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../../lib/api";
import { createQueryClient } from "../../lib/query-client";
import { validateIssueSearch, validatePathSearch } from "../../lib/search-params";
import type { AppState, BoardOrder, Issue, IssueCache } from "../../lib/types";
import { deferred, englishI18n } from "../../test-utils";
import { IssuePage } from "./issue-page";

// The issue each render hands to the chat's provider, which builds the context text from it.
const chatIssues = vi.hoisted(() => [] as Array<Issue | null>);
vi.mock("../agent-chat", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../agent-chat")>();
  return {
    ...actual,
    AgentSessionProvider: (props: Parameters<typeof actual.AgentSessionProvider>[0]) => {
      chatIssues.push(props.issue ?? null);
      return actual.AgentSessionProvider(props);
    },
  };
});

notifyManager.setScheduler(queueMicrotask);

const P = "/dev/alpha";

function cacheOf(issues: Issue[], extra: Partial<IssueCache> = {}): IssueCache {
  return { fetched_at: "2025-01-01T00:00:00Z", issues, blocked_ids: [], order: null, archived_ids: [], ...extra };
}

const layout = (partial: Partial<BoardOrder>): BoardOrder => ({ inbox: [], ready: [], in_progress: [], done: [], ...partial });

interface Backend {
  cache: IssueCache;
  /** Long forms by id; a string is the error the call rejects with. */
  long: Record<string, Issue | string>;
}

let backend: Backend;
let client: QueryClient;

beforeEach(() => {
  backend = { cache: cacheOf([]), long: {} };
  const state: AppState = { dev_root: "/dev", projects: [{ name: "alpha", path: P }], ignored: [], issues: {} };
  vi.spyOn(api, "getAppState").mockImplementation(async () => state);
  vi.spyOn(api, "listIssues").mockImplementation(async () => backend.cache);
  vi.spyOn(api, "getIssue").mockImplementation(async (_path, id) => {
    const answer = backend.long[id];
    if (answer === undefined) throw `issue not found: ${id}`;
    if (typeof answer === "string") throw answer;
    return answer;
  });
});

const issueRoute = getRouteApi("/issue");

function IssueRouteView() {
  const { path, id } = issueRoute.useSearch();
  return <IssuePage key={JSON.stringify([path, id])} path={path} id={id} />;
}

async function renderIssue(id: string) {
  const root = createRootRoute({ component: Outlet });
  const routes = [
    createRoute({ getParentRoute: () => root, path: "/issue", validateSearch: validateIssueSearch, component: IssueRouteView }),
    createRoute({
      getParentRoute: () => root,
      path: "/project",
      validateSearch: validatePathSearch,
      component: () => <p>board</p>,
    }),
  ];
  const router = createRouter({
    routeTree: root.addChildren(routes),
    history: createMemoryHistory({ initialEntries: [`/issue?path=${encodeURIComponent(P)}&id=${encodeURIComponent(id)}`] }),
  });
  client = createQueryClient();
  render(
    <I18nProvider i18n={englishI18n()}>
      <QueryClientProvider client={client}>
        <RouterProvider router={router} />
      </QueryClientProvider>
    </I18nProvider>,
  );
  await screen.findByRole("link", { name: "alpha" });
  return router;
}

const sectionTitles = () => screen.queryAllByRole("heading", { level: 2 }).map((heading) => heading.textContent);
const rowOf = (id: string) => document.querySelector<HTMLElement>(`[data-related-id="${id}"]`)!;
const rowIds = (container: ParentNode = document) =>
  [...container.querySelectorAll<HTMLElement>("[data-related-id]")].map((row) => row.dataset.relatedId);
const badgeOf = (element: ParentNode) => element.querySelector<HTMLElement>("[data-column-badge]")?.dataset.columnBadge;

// Rendering a whole page in jsdom is slow on a busy machine.
describe("the issue page", { timeout: 120_000 }, () => {
  it("shows the header, the meta row and the sections in their order", async () => {
    const created = "2025-03-10T09:30:00Z";
    backend.cache = cacheOf([{ id: "al-1", title: "Parser", status: "open", priority: 1 }]);
    backend.long["al-1"] = {
      id: "al-1",
      title: "Parser rewrite",
      status: "in_progress",
      priority: 1,
      issue_type: "feature",
      assignee: "ada",
      owner: "",
      created_at: created,
      updated_at: "yesterday-ish",
      notes: "Some **notes**",
      description: "The description",
      acceptance_criteria: "It parses",
      design: "",
    };
    await renderIssue("al-1");
    await screen.findByRole("heading", { level: 1, name: "Parser rewrite" });

    expect(sectionTitles()).toEqual(["Description", "Acceptance criteria", "Notes"]);
    expect(screen.getByText("notes").tagName).toBe("STRONG");
    expect(badgeOf(document.querySelector("article")!)).toBe("in_progress");
    expect(screen.getByText("al-1".slice(3)).getAttribute("title")).toBe("al-1");
    expect(screen.getByText("feature")).toBeInTheDocument();
    expect(screen.getByText("P1")).toBeInTheDocument();

    const meta = document.querySelector<HTMLElement>("[data-meta-row]")!;
    expect(within(meta).getByTitle("Assignee: ada")).toHaveTextContent("ada");
    expect(within(meta).queryByTitle(/^Owner/)).toBeNull();
    const date = new Date(created);
    expect(meta.querySelector('[data-meta="created"]')).toHaveTextContent(
      date.toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" }),
    );
    expect(within(meta).getByTitle(`Created · ${date.toLocaleString()}`)).toBeInTheDocument();
    // A date that does not parse shows as written, with the page still there.
    expect(meta.querySelector('[data-meta="updated"]')).toHaveTextContent(/^yesterday-ish$/);
    expect(within(meta).getByTitle("Updated · yesterday-ish")).toBeInTheDocument();
    expect(meta.querySelector('[data-meta="closed"]')).toBeNull();
  });

  it("shows only the header, title and meta row of an issue with nothing else", async () => {
    backend.cache = cacheOf([{ id: "al-2", title: "Bare", status: "open", priority: 2 }]);
    backend.long["al-2"] = { id: "al-2", title: "Bare", status: "open", priority: 2, dependencies: [], dependents: [] };
    await renderIssue("al-2");
    await screen.findByRole("heading", { level: 1, name: "Bare" });
    await waitFor(() => expect(api.getIssue).toHaveBeenCalled());
    expect(sectionTitles()).toEqual([]);
    expect(document.querySelector("[data-meta-row]")).toBeInTheDocument();
  });

  it("shows the error text in place of the article when the issue cannot be loaded", async () => {
    await renderIssue("al-404");
    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent("issue not found: al-404");
    expect(screen.queryByText("Loading issue…")).toBeNull();
    expect(screen.getByRole("link", { name: "alpha" }).getAttribute("href")).toBe(`/project?path=${encodeURIComponent(P)}`);
  });

  it.each([
    {
      name: "an archived closed issue reads Done",
      issue: { status: "closed" },
      extra: { archived_ids: ["x-1"] },
      column: "done",
    },
    {
      name: "an open issue the layout does not list reads Ready",
      issue: { status: "open" },
      extra: { order: layout({ done: ["x-9"] }) },
      column: "ready",
    },
    {
      name: "an open issue stored in Inbox reads Inbox",
      issue: { status: "open" },
      extra: { order: layout({ inbox: ["x-1"] }) },
      column: "inbox",
    },
    { name: "a status the board does not know counts as open", issue: { status: "review" }, extra: {}, column: "ready" },
    {
      name: "an epic with a child blocked from outside reads Blocked",
      issue: { status: "open", issue_type: "epic" },
      extra: { blocked_ids: ["x-2"] },
      column: "blocked",
    },
    {
      name: "such an epic in progress stays In Progress",
      issue: { status: "in_progress", issue_type: "epic" },
      extra: { blocked_ids: ["x-2"] },
      column: "in_progress",
    },
  ])("$name", async ({ issue, extra, column }) => {
    const main: Issue = { id: "x-1", title: "Main", priority: 2, ...issue };
    backend.cache = cacheOf(
      [
        main,
        { id: "x-2", title: "Child", status: "open", parent: "x-1", dependencies: [{ depends_on_id: "x-3", type: "blocks" }] },
        { id: "x-3", title: "Outsider", status: "open" },
      ],
      extra,
    );
    backend.long["x-1"] = main;
    await renderIssue("x-1");
    await screen.findByRole("heading", { level: 1, name: "Main" });
    await waitFor(() => expect(badgeOf(document.querySelector("article > div")!)).toBe(column));
  });

  it("lists an epic's children by column, then by priority, then as cached", async () => {
    const child = (id: string, status: string, priority: number, extra: Partial<Issue> = {}): Issue => ({
      id,
      title: `Child ${id}`,
      status,
      priority,
      parent: "ep-1",
      ...extra,
    });
    backend.cache = cacheOf(
      [
        { id: "ep-1", title: "Epic", status: "open", issue_type: "epic", priority: 1 },
        child("ep-2", "closed", 0),
        child("ep-3", "open", 3),
        child("ep-4", "in_progress", 1),
        child("ep-5", "open", 1),
        child("ep-6", "open", 2), // stored in Inbox
        child("ep-7", "open", 4, { dependencies: [{ depends_on_id: "ep-3", type: "blocks" }] }),
        child("ep-8", "open", 1),
        { id: "ep-9", title: "Grandchild", status: "open", parent: "ep-8" },
      ],
      { order: layout({ inbox: ["ep-6"] }), blocked_ids: ["ep-7"] },
    );
    backend.long["ep-1"] = backend.cache.issues[0]!;
    await renderIssue("ep-1");
    await screen.findByRole("heading", { level: 2, name: "7 children" });
    expect(rowIds()).toEqual(["ep-6", "ep-7", "ep-5", "ep-8", "ep-3", "ep-4", "ep-2"]);
    expect(rowIds().map((id) => badgeOf(rowOf(id!)))).toEqual([
      "inbox",
      "blocked",
      "ready",
      "ready",
      "ready",
      "in_progress",
      "done",
    ]);
  });

  it("keeps the children and the badge from the stored cache, with the error, when the project's list fails", async () => {
    const epic: Issue = { id: "ep-1", title: "Epic", status: "open", issue_type: "epic", priority: 1 };
    const stored = cacheOf([epic, { id: "ep-2", title: "Child ep-2", status: "open", parent: "ep-1", priority: 2 }], {
      order: layout({ inbox: ["ep-1", "ep-2"] }),
    });
    const state: AppState = { dev_root: "/dev", projects: [{ name: "alpha", path: P }], ignored: [], issues: { [P]: stored } };
    vi.mocked(api.getAppState).mockImplementation(async () => state);
    vi.mocked(api.listIssues).mockRejectedValue("qn list failed");
    backend.long["ep-1"] = epic;
    await renderIssue("ep-1");
    expect((await screen.findByRole("alert")).textContent).toBe("qn list failed");
    await screen.findByRole("heading", { level: 2, name: "1 child" });
    expect(rowIds()).toEqual(["ep-2"]);
    expect(badgeOf(document.querySelector("article > div:not([role=alert])")!)).toBe("inbox");
  });

  it("lists dependencies only once the long form's summaries are there, and each unfolds in place", async () => {
    backend.cache = cacheOf(
      [
        {
          id: "d-1",
          title: "Needs things",
          status: "open",
          priority: 1,
          dependencies: [{ depends_on_id: "d-2", type: "blocks" }],
        },
        { id: "d-2", title: "Cached title", status: "closed", priority: 0 },
      ],
      { order: layout({ ready: ["d-1"], done: ["d-2"] }) },
    );
    const first = deferred<Issue>();
    const long: Issue = {
      id: "d-1",
      title: "Needs things",
      status: "open",
      priority: 1,
      dependencies: [
        { id: "d-2", title: "Summary title", status: "closed", priority: 0, issue_type: "task" },
        { id: "d-77", title: "Elsewhere" }, // no status, not cached: treated as open
      ],
      dependents: [{ id: "d-3", title: "Waits on it", status: "open", priority: 2 }],
    };
    vi.mocked(api.getIssue).mockImplementationOnce(() => first.promise);
    await renderIssue("d-1");
    await screen.findByRole("heading", { level: 1, name: "Needs things" });
    // The list form's edges are not summaries.
    expect(sectionTitles()).toEqual([]);
    await act(async () => first.resolve(long));
    await screen.findByRole("heading", { level: 2, name: "Depends on" });
    expect(sectionTitles()).toEqual(["Depends on", "Blocks / depended on by"]);

    // The row shows the cached copy until unfolded.
    expect(rowOf("d-2")).toHaveTextContent("Cached title");
    expect(badgeOf(rowOf("d-2"))).toBe("done");
    expect(badgeOf(rowOf("d-77"))).toBe("ready");
    expect(rowOf("d-77").querySelector("[data-issue-details]")).toBeNull();

    backend.long["d-2"] = { id: "d-2", title: "Full title", status: "closed", priority: 0, notes: "Closed for good" };
    const button = within(rowOf("d-2")).getByRole("button");
    expect(button).toHaveAttribute("aria-expanded", "false");
    fireEvent.click(button);
    expect(button).toHaveAttribute("aria-expanded", "true");
    await within(rowOf("d-2")).findByText("Closed for good");
    expect(rowOf("d-2")).toHaveTextContent("Full title");
    const calls = () => vi.mocked(api.getIssue).mock.calls.filter(([, id]) => id === "d-2").length;
    expect(calls()).toBe(1);

    // Folded and unfolded again: no second fetch while fresh, the details stay mounted.
    fireEvent.click(button);
    expect(button).toHaveAttribute("aria-expanded", "false");
    expect(within(rowOf("d-2")).getByText("Closed for good")).toBeInTheDocument();
    fireEvent.click(button);
    await act(async () => {});
    expect(calls()).toBe(1);
  });

  it("gives the chat no issue while only the list copy is shown, then the long form", async () => {
    backend.cache = cacheOf([{ id: "c-1", title: "From the list", status: "open" }], { order: layout({ ready: ["c-1"] }) });
    const long = deferred<Issue>();
    vi.mocked(api.getIssue).mockImplementationOnce(() => long.promise);
    chatIssues.length = 0;
    await renderIssue("c-1");
    await screen.findByRole("heading", { level: 1, name: "From the list" });
    expect(chatIssues.length).toBeGreaterThan(0);
    expect(chatIssues.every((issue) => issue === null)).toBe(true);
    await act(async () => long.resolve({ id: "c-1", title: "Long form", status: "open", notes: "All of it" }));
    await screen.findByRole("heading", { level: 1, name: "Long form" });
    expect(chatIssues.at(-1)).toMatchObject({ id: "c-1", notes: "All of it" });
  });

  it("says why a related issue cannot be loaded instead of loading for ever", async () => {
    backend.cache = cacheOf([{ id: "f-1", title: "Root", status: "open" }]);
    backend.long["f-1"] = { id: "f-1", title: "Root", status: "open", dependencies: [{ id: "f-9", title: "Gone" }] };
    backend.long["f-9"] = "issue not found: f-9";
    await renderIssue("f-1");
    await screen.findByRole("heading", { level: 2, name: "Depends on" });
    fireEvent.click(within(rowOf("f-9")).getByRole("button"));
    await waitFor(() => expect(within(rowOf("f-9")).getByRole("alert")).toHaveTextContent("issue not found: f-9"));
    expect(within(rowOf("f-9")).queryByText("Loading issue…")).toBeNull();
    expect(rowOf("f-9")).toHaveTextContent("Gone");
  });
});
