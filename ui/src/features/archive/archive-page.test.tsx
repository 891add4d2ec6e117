import { setupI18n } from "@lingui/core";
import { compileMessage } from "@lingui/message-utils/compileMessage";
import { I18nProvider } from "@lingui/react";
import { notifyManager, QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { createMemoryHistory, createRootRoute, createRoute, createRouter, Outlet, RouterProvider } from "@tanstack/react-router";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, queryKeys } from "../../lib/api";
import { compileCatalogue } from "../../lib/i18n";
import { createQueryClient } from "../../lib/query-client";
import { validateIssueSearch, validatePathSearch } from "../../lib/search-params";
import type { AppState, Issue, IssueCache } from "../../lib/types";
import { messages as german } from "../../locales/de/messages";
import { englishI18n } from "../../test-utils";
import { ArchivePage } from "./archive-page";

notifyManager.setScheduler(queueMicrotask);

const P = "/dev/alpha";
// A Saturday in March.
const NOW = new Date(2025, 2, 15, 12);

function cacheOf(issues: Issue[], archived: string[]): IssueCache {
  return { fetched_at: "2025-01-01T00:00:00Z", issues, blocked_ids: [], order: null, archived_ids: archived };
}

const closed = (id: string, title: string, date: Date | null, extra: Partial<Issue> = {}): Issue => ({
  id,
  title,
  status: "closed",
  priority: 2,
  ...(date === null ? {} : { closed_at: date.toISOString() }),
  ...extra,
});

let cache: IssueCache;
let client: QueryClient;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  cache = cacheOf([], []);
  const state: AppState = { dev_root: "/dev", projects: [{ name: "alpha", path: P }], ignored: [], issues: {} };
  vi.spyOn(api, "getAppState").mockImplementation(async () => state);
  vi.spyOn(api, "listIssues").mockImplementation(async () => cache);
  vi.spyOn(api, "setArchivedIds").mockResolvedValue(null);
});

afterEach(() => {
  vi.useRealTimers();
});

function germanI18n() {
  const instance = setupI18n();
  instance.setMessagesCompiler(compileMessage);
  instance.load("de", compileCatalogue(german));
  instance.activate("de");
  return instance;
}

async function renderArchive(language: "en" | "de" = "en", prime?: (client: QueryClient) => void) {
  const root = createRootRoute({ component: Outlet });
  const routes = [
    createRoute({
      getParentRoute: () => root,
      path: "/archive",
      validateSearch: validatePathSearch,
      component: () => <ArchivePage path={P} />,
    }),
    createRoute({
      getParentRoute: () => root,
      path: "/issue",
      validateSearch: validateIssueSearch,
      component: () => <p>issue</p>,
    }),
    createRoute({
      getParentRoute: () => root,
      path: "/project",
      validateSearch: validatePathSearch,
      component: () => <p>board</p>,
    }),
  ];
  const router = createRouter({
    routeTree: root.addChildren(routes),
    history: createMemoryHistory({ initialEntries: [`/archive?path=${encodeURIComponent(P)}`] }),
  });
  client = createQueryClient();
  prime?.(client);
  render(
    <I18nProvider i18n={language === "en" ? englishI18n() : germanI18n()}>
      <QueryClientProvider client={client}>
        <RouterProvider router={router} />
      </QueryClientProvider>
    </I18nProvider>,
  );
  await screen.findByRole("link", { name: "alpha" });
}

/** Each group's heading and its rows' ids, as shown. */
const shownGroups = () =>
  [...document.querySelectorAll<HTMLElement>("section[data-group]")].map((section) => [
    within(section).getByRole("heading").textContent,
    [...section.querySelectorAll<HTMLElement>("[data-archived-id]")].map((row) => row.dataset.archivedId),
  ]);

// Rendering a whole page in jsdom is slow on a busy machine.
describe("the archive page", { timeout: 120_000 }, () => {
  const issues = [
    closed("al-1", "This week", new Date(2025, 2, 12)),
    closed("al-2", "Not archived", new Date(2025, 2, 12)),
    closed("al-3", "Start of this week", new Date(2025, 2, 10, 8)),
    closed("al-4", "February", new Date(2025, 1, 27)),
    closed("al-5", "Last year", new Date(2024, 5, 1)),
    { id: "al-6", title: "Updated only", status: "closed", updated_at: new Date(2025, 0, 20).toISOString() },
    closed("al-7", "No date at all", null, { issue_type: "chore" }),
  ];
  const archived = ["al-1", "al-3", "al-4", "al-5", "al-6", "al-7", "al-404"];

  it("groups the archived cards by how long ago they were finished, undated ones last", async () => {
    cache = cacheOf(issues, archived);
    await renderArchive();
    await screen.findByText("6 archived cards");
    expect(shownGroups()).toEqual([
      ["Week of March 10 2", ["al-1", "al-3"]],
      ["February 2025 1", ["al-4"]],
      ["January 2025 1", ["al-6"]],
      ["2024 1", ["al-5"]],
      ["No date 1", ["al-7"]],
    ]);
    const row = document.querySelector<HTMLElement>('[data-archived-id="al-7"]')!;
    expect(within(row).getByRole("link").getAttribute("href")).toBe(`/issue?path=${encodeURIComponent(P)}&id=al-7`);
    expect(within(row).getByText("7")).toHaveAttribute("title", "al-7");
    expect(within(row).getByText("chore")).toBeInTheDocument();
    expect(within(row).getByText("No date at all")).toHaveClass("line-through");
  });

  it("labels groups in German with German month names", async () => {
    cache = cacheOf(issues, archived);
    await renderArchive("de");
    await screen.findByText("6 archivierte Karten");
    expect(shownGroups().map(([heading]) => heading)).toEqual([
      "Woche vom 10. März 2",
      "Februar 2025 1",
      "Januar 2025 1",
      "2024 1",
      "Ohne Datum 1",
    ]);
  });

  it("labels earlier quarters of the year", async () => {
    vi.setSystemTime(new Date(2025, 10, 20));
    cache = cacheOf([closed("q-1", "Summer", new Date(2025, 7, 1))], ["q-1"]);
    await renderArchive();
    await screen.findByText("1 archived card");
    expect(shownGroups()).toEqual([["Q3 2025 1", ["q-1"]]]);
  });

  it("restores a card by removing every occurrence of its id, undated ones included", async () => {
    cache = cacheOf(issues, ["al-7", "al-1", "al-7"]);
    await renderArchive();
    await screen.findByText("2 archived cards");
    const row = document.querySelector<HTMLElement>('[data-archived-id="al-7"]')!;
    fireEvent.click(within(row).getByRole("button", { name: "Restore to the board" }));
    expect(api.setArchivedIds).toHaveBeenCalledWith(P, ["al-1"]);
    await screen.findByText("1 archived card");
    expect(client.getQueryData<IssueCache>(queryKeys.issues(P))?.archived_ids).toEqual(["al-1"]);
    expect(document.querySelector('[data-archived-id="al-7"]')).toBeNull();
  });

  it("shows the empty box once the only card is restored, and ignores a failed restore", async () => {
    vi.mocked(api.setArchivedIds).mockRejectedValue("failed to persist app state");
    cache = cacheOf(issues, ["al-5"]);
    await renderArchive();
    fireEvent.click(await screen.findByRole("button", { name: "Restore to the board" }));
    await screen.findByText("No archived cards");
    expect(
      screen.getByText("Nothing archived yet. Archive the Done column from the board to tuck finished cards away here."),
    ).toBeInTheDocument();
  });

  it.each<[string, (client: QueryClient) => void]>([
    // Loaded earlier and stale by now, so the page reloads it.
    ["loaded before", (client) => client.setQueryData(queryKeys.issues(P), cacheOf(issues, ["al-4"]), { updatedAt: 0 })],
    // Only stored: the page is drawn from the application state until its first load answers.
    [
      "stored only",
      (client) =>
        client.setQueryData(queryKeys.appState, {
          dev_root: "/dev",
          projects: [{ name: "alpha", path: P }],
          ignored: [],
          issues: { [P]: cacheOf(issues, ["al-4"]) },
        }),
    ],
  ])("shows what the cache holds (%s) with the error above it when loading the issue list fails", async (_what, prime) => {
    vi.mocked(api.listIssues).mockRejectedValue("qn failed");
    await renderArchive("en", prime);
    await waitFor(() => expect(api.listIssues).toHaveBeenCalled());
    expect((await screen.findByRole("alert")).textContent).toBe("qn failed");
    expect(screen.getByText("1 archived card")).toBeInTheDocument();
    expect(shownGroups()).toEqual([["February 2025 1", ["al-4"]]]);
  });
});
