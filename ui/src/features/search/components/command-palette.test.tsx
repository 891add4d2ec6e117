import { setupI18n } from "@lingui/core";
import { compileMessage } from "@lingui/message-utils/compileMessage";
import { notifyManager } from "@tanstack/react-query";
import { createMemoryHistory, createRootRoute, createRoute, createRouter, Outlet } from "@tanstack/react-router";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { api, queryKeys } from "../../../lib/api";
import { compileCatalogue } from "../../../lib/i18n";
import { createQueryClient } from "../../../lib/query-client";
import { validateIssueSearch, validatePathSearch } from "../../../lib/search-params";
import type { AppState, Issue } from "../../../lib/types";
import { messages as german } from "../../../locales/de/messages";
import { messages as english } from "../../../locales/en/messages";
import { CommandPalette } from "./command-palette";
import { useCommandPalette } from "./palette-provider";
import { renderWithPaletteProviders, stubMenuLayout } from "./palette-test-support";
import { palettePanel } from "./panel-loader";

notifyManager.setScheduler(queueMicrotask);

beforeAll(async () => {
  // The panel's code arrives once and is kept; fetched here, its first load does not count
  // against the time a test waits for the palette to show.
  await palettePanel.load();
  stubMenuLayout();
});

const cache = (issues: Issue[]) => ({ fetched_at: "", issues, blocked_ids: [], order: null, archived_ids: [] });
const state: AppState = {
  dev_root: "/dev",
  projects: [
    { name: "alpha", path: "/dev/alpha" },
    { name: "beta", path: "/dev/work/beta" },
    { name: "hidden", path: "/dev/hidden" },
  ],
  ignored: ["/dev/hidden"],
  issues: {
    "/dev/alpha": cache([
      { id: "qa-1", title: "Login page crashes", status: "open", priority: 1 },
      { id: "qa-2", title: "Old login flow", status: "closed", priority: 3 },
    ]),
    "/dev/work/beta": cache([{ id: "qb-1", title: "Login for beta", status: "open", priority: 2 }]),
  },
};

function OpenButton() {
  const { openPalette } = useCommandPalette();
  return (
    <button type="button" onClick={openPalette}>
      open palette
    </button>
  );
}

function renderPalette(initial: string, locale: "en" | "de" = "en", stateAgeMs = 0) {
  const i18n = setupI18n();
  i18n.setMessagesCompiler(compileMessage);
  i18n.load(locale, compileCatalogue(locale === "en" ? english : german));
  i18n.activate(locale);
  const client = createQueryClient();
  client.setQueryData(queryKeys.appState, state, { updatedAt: Date.now() - stateAgeMs });
  const root = createRootRoute({
    component: () => (
      <>
        <OpenButton />
        <Outlet />
        <CommandPalette />
      </>
    ),
  });
  const page = (path: string, validateSearch?: (search: Record<string, unknown>) => object) =>
    createRoute({ getParentRoute: () => root, path, validateSearch, component: () => <p>page {path}</p> });
  const router = createRouter({
    routeTree: root.addChildren([page("/"), page("/project", validatePathSearch), page("/issue", validateIssueSearch)]),
    history: createMemoryHistory({ initialEntries: [initial] }),
  });
  renderWithPaletteProviders(i18n, client, router);
  return router;
}

async function open() {
  fireEvent.click(await screen.findByRole("button", { name: "open palette" }));
  return screen.findByRole("dialog", { name: "Command palette" });
}

function type(dialog: HTMLElement, text: string) {
  fireEvent.change(within(dialog).getByRole("combobox"), { target: { value: text } });
}

const options = (dialog: HTMLElement) =>
  within(dialog)
    .queryAllByRole("option")
    .map((option) => option.textContent);

beforeEach(() => {
  vi.spyOn(api, "semanticSearch").mockResolvedValue([]);
  vi.spyOn(api, "getAppState").mockImplementation(() => new Promise(() => {}));
});

describe("the palette", () => {
  it("lists Home and the visible projects for an empty query", async () => {
    renderPalette("/");
    const dialog = await open();
    expect(options(dialog)).toEqual(["Return to HomeCtrl+Shift+H", "Open alpha", "Open beta"]);
    expect(within(dialog).queryByText("Issues")).toBeNull();
  });

  it("on the home page searches every visible project and names each row's project", async () => {
    renderPalette("/");
    const dialog = await open();
    type(dialog, "login");
    await within(dialog).findByText("Issues");
    // Equal scores go by title; the closed issue loses its 5 points.
    expect(options(dialog)).toEqual(["P21Login for betabeta", "P11Login page crashesalpha", "P32Old login flowalpha"]);
    const marks = [...dialog.querySelectorAll('[data-issue-id="qb-1"] mark')].map((mark) => mark.textContent);
    expect(marks).toEqual(["Login"]);
    expect(within(dialog).queryByRole("button", { name: /Search all projects/ })).toBeNull();
  });

  it("on a project page searches that project, and Ctrl+Shift+A widens and narrows the scope", async () => {
    const dialog = await (async () => {
      renderPalette("/project?path=%2Fdev%2Falpha");
      return open();
    })();
    type(dialog, "login");
    await within(dialog).findByText("Issues · alpha");
    expect(options(dialog)).toEqual(["P11Login page crashes", "P32Old login flow"]);
    const toggle = within(dialog).getByRole("button", { name: /Search all projects/ });
    expect(toggle).toHaveAttribute("aria-pressed", "false");
    fireEvent.keyDown(within(dialog).getByRole("combobox"), { key: "A", code: "KeyA", ctrlKey: true, shiftKey: true });
    await within(dialog).findByText("Issues");
    expect(options(dialog)).toHaveLength(3);
    expect(within(dialog).getByRole("button", { name: /Search this project only/ })).toHaveAttribute("aria-pressed", "true");
  });

  it("says when nothing matches, in the scope's words", async () => {
    renderPalette("/project?path=%2Fdev%2Falpha");
    let dialog = await open();
    type(dialog, "zzz");
    await within(dialog).findByText("No matches in this project.");
    expect(within(dialog).queryByText("Navigation")).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: /Search all projects/ }));
    await within(dialog).findByText("No matches.");
    fireEvent.keyDown(window, { key: "Escape", code: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    dialog = await open();
    expect(within(dialog).getByRole("combobox")).toHaveValue("");
  });

  it("lists a project whose path matches but not its name, and the German Home entry for 'home'", async () => {
    renderPalette("/", "de");
    const dialog = await open();
    type(dialog, "work");
    expect(options(dialog)[0]).toBe("beta öffnen");
    type(dialog, "home");
    expect(options(dialog)[0]).toBe("Zur StartseiteCtrl+Shift+H");
  });

  it("closes before navigating to the chosen issue", async () => {
    const router = renderPalette("/");
    const dialog = await open();
    type(dialog, "beta");
    const row = await waitFor(() => dialog.querySelector('[data-issue-id="qb-1"]')!);
    await act(async () => {
      fireEvent.click(row);
    });
    await waitFor(() => expect(router.state.location.pathname).toBe("/issue"));
    expect(router.state.location.search).toEqual({ path: "/dev/work/beta", id: "qb-1" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("after each keystroke Enter opens the first of the new results, not the row highlighted before", async () => {
    const router = renderPalette("/");
    const dialog = await open();
    const input = within(dialog).getByRole("combobox");
    type(dialog, "login");
    await waitFor(() => expect(options(dialog)).toHaveLength(3));
    fireEvent.keyDown(input, { key: "ArrowDown", code: "ArrowDown" });
    await waitFor(() => expect(dialog.querySelector('[data-issue-id="qa-1"]')).toHaveAttribute("aria-selected", "true"));
    type(dialog, "login f");
    await waitFor(() => expect(options(dialog)).toEqual(["P21Login for betabeta", "P32Old login flowalpha"]));
    await waitFor(() => expect(dialog.querySelector('[data-issue-id="qb-1"]')).toHaveAttribute("aria-selected", "true"));
    await act(async () => {
      fireEvent.keyDown(input, { key: "Enter", code: "Enter" });
    });
    await waitFor(() => expect(router.state.location.search).toEqual({ path: "/dev/work/beta", id: "qb-1" }));
  });

  it("keeps the highlight on the first row as a keystroke changes it, without the menu scrolling for it", async () => {
    const scrolled = vi.spyOn(Element.prototype, "scrollIntoView");
    renderPalette("/");
    const dialog = await open();
    const selected = () => dialog.querySelector('[aria-selected="true"]');
    // "c" lists qa-1 alone; "lo" lists qb-1 first and qa-1 below it.
    type(dialog, "c");
    await waitFor(() => expect(selected()).toHaveAttribute("data-issue-id", "qa-1"));
    scrolled.mockClear();
    type(dialog, "lo");
    await waitFor(() => expect(selected()).toHaveAttribute("data-issue-id", "qb-1"));
    expect(options(dialog)).toHaveLength(3);
    expect(scrolled).not.toHaveBeenCalled();
  });

  it("moves the highlight from a row further down to the first row as a keystroke changes the list, and scrolls it into view", async () => {
    const scrolled = vi.spyOn(Element.prototype, "scrollIntoView");
    renderPalette("/");
    const dialog = await open();
    const input = within(dialog).getByRole("combobox");
    const selected = () => dialog.querySelector('[aria-selected="true"]');
    type(dialog, "lo");
    await waitFor(() => expect(selected()).toHaveAttribute("data-issue-id", "qb-1"));
    fireEvent.keyDown(input, { key: "ArrowDown", code: "ArrowDown" });
    await waitFor(() => expect(selected()).toHaveAttribute("data-issue-id", "qa-1"));
    scrolled.mockClear();
    type(dialog, "log");
    await waitFor(() => expect(selected()).toHaveAttribute("data-issue-id", "qb-1"));
    expect(scrolled).toHaveBeenCalled();
  });

  it("highlights the first hit by meaning when they fill a list that had nothing to highlight, and Enter opens it", async () => {
    vi.mocked(api.semanticSearch).mockResolvedValue([
      { id: "qb-1", score: 0.9 },
      { id: "qa-2", score: 0.8 },
    ]);
    const router = renderPalette("/");
    const dialog = await open();
    const input = within(dialog).getByRole("combobox");
    type(dialog, "slow pages");
    await within(dialog).findByText("No matches.");
    await waitFor(() => expect(options(dialog)).toEqual(["P21Login for betabeta", "P32Old login flowalpha"]));
    await waitFor(() => expect(dialog.querySelector('[data-issue-id="qb-1"]')).toHaveAttribute("aria-selected", "true"));
    await act(async () => {
      fireEvent.keyDown(input, { key: "Enter", code: "Enter" });
    });
    await waitFor(() => expect(router.state.location.search).toEqual({ path: "/dev/work/beta", id: "qb-1" }));
  });

  it("searches the application state it finds in the cache, without fetching it again on opening", async () => {
    // Older than the 30 s for which cached data counts as fresh.
    renderPalette("/", "en", 60_000);
    const dialog = await open();
    type(dialog, "login");
    await waitFor(() => expect(options(dialog)).toHaveLength(3));
    fireEvent.keyDown(window, { key: "Escape", code: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await open();
    expect(api.getAppState).not.toHaveBeenCalled();
  });

  it("toggles with Ctrl+K from anywhere, its own field included", async () => {
    renderPalette("/");
    await screen.findByRole("button", { name: "open palette" });
    fireEvent.keyDown(window, { key: "k", code: "KeyK", ctrlKey: true });
    const dialog = await screen.findByRole("dialog", { name: "Command palette" });
    fireEvent.keyDown(within(dialog).getByRole("combobox"), { key: "л", code: "KeyK", ctrlKey: true });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("closes on a click on the dimmed backdrop, not on a click inside the panel", async () => {
    renderPalette("/");
    const dialog = await open();
    type(dialog, "login");
    fireEvent.click(within(dialog).getByText("Navigate"));
    fireEvent.click(within(dialog).getByRole("combobox"));
    expect(screen.getByRole("dialog", { name: "Command palette" })).toBe(dialog);
    const backdrop = document.querySelector("[data-palette-backdrop]")!;
    // The backdrop covers the window beside the panel, not around it.
    expect(backdrop.contains(dialog)).toBe(false);
    fireEvent.click(backdrop);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("leaves Ctrl+Shift+H typed in its field alone: the palette stays open on the page", async () => {
    const router = renderPalette(`/project?path=${encodeURIComponent("/dev/alpha")}`);
    const dialog = await open();
    type(dialog, "log");
    const input = within(dialog).getByRole("combobox");
    await act(async () => {
      fireEvent.keyDown(input, { key: "H", code: "KeyH", ctrlKey: true, shiftKey: true });
    });
    expect(screen.getByRole("dialog", { name: "Command palette" })).toBe(dialog);
    expect(input).toHaveValue("log");
    expect(router.state.location.pathname).toBe("/project");
  });

  it("useCommandPalette outside its provider says so", () => {
    const Lost = () => {
      useCommandPalette();
      return null;
    };
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Lost />)).toThrow("useCommandPalette must be used within a CommandPaletteProvider");
  });
});
