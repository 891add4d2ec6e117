import { I18nProvider } from "@lingui/react";
import { notifyManager, QueryClientProvider } from "@tanstack/react-query";
import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Link,
  Outlet,
  RouterProvider,
} from "@tanstack/react-router";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import { StrictMode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { api, pickDirectory } from "../../lib/api";
import { createQueryClient } from "../../lib/query-client";
import { validatePathSearch } from "../../lib/search-params";
import type { AppState, Project } from "../../lib/types";
import { deferred, englishI18n, type Deferred } from "../../test-utils";
import { HomePage } from "./home-page";

vi.mock("../../lib/api", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../lib/api")>()),
  pickDirectory: vi.fn(),
}));

/** A back-end call that waits until the test answers it; every call is recorded. */
function fakeCall<A extends unknown[], T>() {
  const calls: { args: A; answer: Deferred<T> }[] = [];
  const fn = (...args: A) => {
    const answer = deferred<T>();
    calls.push({ args, answer });
    return answer.promise;
  };
  return { calls, fn, last: () => calls[calls.length - 1]! };
}

let backend: ReturnType<typeof fakeBackend>;

function fakeBackend() {
  const b = {
    getAppState: fakeCall<[], AppState>(),
    getHomeDir: fakeCall<[], string>(),
    setDevRoot: fakeCall<[string], AppState>(),
    scanProjects: fakeCall<[], AppState>(),
    ignoreProject: fakeCall<[string], AppState>(),
    unignoreProject: fakeCall<[string], AppState>(),
    pickDirectory: fakeCall<[string | null | undefined], string | null>(),
  };
  vi.spyOn(api, "getAppState").mockImplementation(b.getAppState.fn);
  vi.spyOn(api, "getHomeDir").mockImplementation(b.getHomeDir.fn);
  vi.spyOn(api, "setDevRoot").mockImplementation(b.setDevRoot.fn);
  vi.spyOn(api, "scanProjects").mockImplementation(b.scanProjects.fn);
  vi.spyOn(api, "ignoreProject").mockImplementation(b.ignoreProject.fn);
  vi.spyOn(api, "unignoreProject").mockImplementation(b.unignoreProject.fn);
  vi.mocked(pickDirectory).mockImplementation(b.pickDirectory.fn);
  return b;
}

// The cache tells its observers in the same task instead of a later timer, so one settle() after an
// answer is enough for the page to show it.
notifyManager.setScheduler(queueMicrotask);

beforeEach(() => {
  backend = fakeBackend();
});

const alpha: Project = { name: "alpha", path: "/dev/alpha" };
const beta: Project = { name: "Beta", path: "/dev/Beta" };
const gamma: Project = { name: "gamma", path: "/dev/nested/gamma" };

function appState(devRoot: string | null, projects: Project[] = [], ignored: string[] = []): AppState {
  return { dev_root: devRoot, projects, ignored, issues: {}, agent_sessions: {} };
}

/** The home page at "/" beside a stand-in project page, in a real router and query client. */
function renderHome() {
  const root = createRootRoute({
    component: () => (
      <>
        <Link to="/">home</Link>
        <Link to="/project" search={{ path: "/elsewhere" }}>
          elsewhere
        </Link>
        <Outlet />
      </>
    ),
  });
  const home = createRoute({ getParentRoute: () => root, path: "/", component: HomePage });
  const project = createRoute({
    getParentRoute: () => root,
    path: "/project",
    validateSearch: validatePathSearch,
    component: function ProjectStub() {
      return <p>project page {project.useSearch().path}</p>;
    },
  });
  const router = createRouter({
    routeTree: root.addChildren([home, project]),
    history: createMemoryHistory({ initialEntries: ["/"] }),
  });
  const queryClient = createQueryClient();
  render(
    <StrictMode>
      <I18nProvider i18n={englishI18n()}>
        <QueryClientProvider client={queryClient}>
          <RouterProvider router={router} />
        </QueryClientProvider>
      </I18nProvider>
    </StrictMode>,
  );
  return { router, queryClient };
}

/** Lets every pending promise chain and the query cache's batched notifications run. */
function settle() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

async function answer<T>(call: Deferred<T>, value: T) {
  await act(async () => {
    call.resolve(value);
    await settle();
  });
}

async function fail<T>(call: Deferred<T>, error: unknown) {
  await act(async () => {
    call.reject(error);
    await settle();
  });
}

async function press(element: HTMLElement) {
  await act(async () => {
    element.click();
    await settle();
  });
}

function cardNames(): string[] {
  return screen.queryAllByRole("link", { name: /\/dev\// }).map((link) => within(link).getAllByText(/./)[0]!.textContent!);
}

/** Renders with a stored root and answers the state load and the rescan on entry. */
async function renderWithRoot(state: AppState) {
  const rendered = renderHome();
  await waitFor(() => expect(backend.getAppState.calls).toHaveLength(1));
  await answer(backend.getAppState.calls[0]!.answer, state);
  await waitFor(() => expect(backend.scanProjects.calls).toHaveLength(1));
  await answer(backend.scanProjects.calls[0]!.answer, state);
  return rendered;
}

describe("first use", () => {
  it("shows the loading note, then onboarding with the home directory; choosing a folder stores it and rescans once", async () => {
    renderHome();
    expect(await screen.findByText("Loading…")).toBeInTheDocument();

    await answer(backend.getAppState.last().answer, appState(null));
    expect(screen.getByRole("heading", { name: "Welcome to quarn dashboard" })).toBeInTheDocument();
    expect(screen.getByText(".quarn").tagName).toBe("CODE");
    await waitFor(() => expect(backend.getHomeDir.calls).toHaveLength(1));
    await answer(backend.getHomeDir.calls[0]!.answer, "/home/me");
    expect(screen.getByText("/home/me")).toBeInTheDocument();
    expect(backend.scanProjects.calls).toHaveLength(0);

    const button = screen.getByRole("button", { name: "Choose folder" });
    expect(button).toHaveAttribute("data-no-drag");
    await press(button);
    expect(backend.pickDirectory.calls.map((call) => call.args[0])).toEqual(["/home/me"]);
    await answer(backend.pickDirectory.last().answer, "/dev");

    expect(backend.setDevRoot.calls.map((call) => call.args)).toEqual([["/dev"]]);
    expect(screen.getByRole("button", { name: "Scanning…" })).toBeDisabled();
    expect(backend.scanProjects.calls).toHaveLength(0);

    await answer(backend.setDevRoot.last().answer, appState("/dev", [alpha, beta, gamma], ["/dev/gone"]));
    expect(screen.getByRole("heading", { name: "Projects" })).toBeInTheDocument();
    expect(screen.getByText("/dev", { selector: "p" })).toBeInTheDocument();
    expect(cardNames()).toEqual(["alpha", "Beta", "gamma"]);
    await waitFor(() => expect(backend.scanProjects.calls).toHaveLength(1));
    expect(screen.getByRole("button", { name: "Rescan" })).toBeDisabled();

    // The rescan's state replaces what set_dev_root gave.
    await answer(backend.scanProjects.last().answer, appState("/dev", [alpha, gamma]));
    expect(cardNames()).toEqual(["alpha", "gamma"]);
    expect(screen.getByRole("button", { name: "Rescan" })).toBeEnabled();
    expect(backend.scanProjects.calls).toHaveLength(1);
    expect(backend.getHomeDir.calls).toHaveLength(1);
  });

  it("leaves the card as it was when the picker is cancelled", async () => {
    renderHome();
    await waitFor(() => expect(backend.getAppState.calls).toHaveLength(1));
    await answer(backend.getAppState.last().answer, appState(null));
    await press(screen.getByRole("button", { name: "Choose folder" }));
    // The home directory has not answered yet: the picker opens without a starting folder.
    expect(backend.pickDirectory.calls.map((call) => call.args[0])).toEqual([""]);
    await answer(backend.pickDirectory.last().answer, null);

    expect(backend.setDevRoot.calls).toHaveLength(0);
    expect(screen.getByRole("button", { name: "Choose folder" })).toBeEnabled();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("shows a failed set_dev_root under the button and keeps the card", async () => {
    renderHome();
    await waitFor(() => expect(backend.getAppState.calls).toHaveLength(1));
    await answer(backend.getAppState.last().answer, appState(null));
    await press(screen.getByRole("button", { name: "Choose folder" }));
    await answer(backend.pickDirectory.last().answer, "/dev");
    await fail(backend.setDevRoot.last().answer, "scan task failed: thread pool stopped");

    expect(screen.getByRole("alert")).toHaveTextContent("scan task failed: thread pool stopped");
    expect(screen.getByRole("button", { name: "Choose folder" })).toBeEnabled();
    expect(screen.getByRole("heading", { name: "Welcome to quarn dashboard" })).toBeInTheDocument();
    expect(backend.scanProjects.calls).toHaveLength(0);

    // A second try that works clears the message.
    await press(screen.getByRole("button", { name: "Choose folder" }));
    await answer(backend.pickDirectory.last().answer, "/dev");
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("shows a picker the shell refused under the button", async () => {
    renderHome();
    await waitFor(() => expect(backend.getAppState.calls).toHaveLength(1));
    await answer(backend.getAppState.last().answer, appState(null));
    await press(screen.getByRole("button", { name: "Choose folder" }));
    await fail(backend.pickDirectory.last().answer, "dialog refused");
    expect(screen.getByRole("alert")).toHaveTextContent("dialog refused");
    expect(backend.setDevRoot.calls).toHaveLength(0);
  });

  it.each([
    ["an empty root", () => answer(backend.getAppState.last().answer, appState(""))],
    ["a failed state load", () => fail(backend.getAppState.last().answer, "store mutex poisoned")],
  ])("shows onboarding for %s", async (_, settle) => {
    renderHome();
    await waitFor(() => expect(backend.getAppState.calls).toHaveLength(1));
    await settle();
    expect(screen.getByRole("button", { name: "Choose folder" })).toBeInTheDocument();
    expect(backend.scanProjects.calls).toHaveLength(0);
  });
});

describe("the project list", () => {
  it.each([
    ["nothing was found", appState("/dev"), "No quarn projects found in this folder.", null],
    [
      "every project is ignored",
      appState("/dev", [alpha, beta], [beta.path, alpha.path]),
      "All discovered projects are ignored.",
      "Ignored projects (2)",
    ],
  ])("when %s it shows the scanning note, then its note", async (_, state, note, heading) => {
    renderHome();
    await waitFor(() => expect(backend.getAppState.calls).toHaveLength(1));
    await answer(backend.getAppState.last().answer, state);
    await waitFor(() => expect(backend.scanProjects.calls).toHaveLength(1));
    expect(screen.getByText("Scanning folder…")).toBeInTheDocument();

    await answer(backend.scanProjects.last().answer, state);
    expect(screen.getByText(note)).toBeInTheDocument();
    expect(screen.queryByText("Scanning folder…")).not.toBeInTheDocument();
    if (heading === null) {
      expect(screen.queryByRole("button", { name: /Ignored projects/ })).not.toBeInTheDocument();
    } else {
      const toggle = screen.getByRole("button", { name: heading });
      await press(toggle);
      expect(screen.getAllByRole("button", { name: "Restore" })).toHaveLength(2);
    }
  });

  it("draws the stored list first and starts the rescan after that frame", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
    renderHome();
    await waitFor(() => expect(backend.getAppState.calls).toHaveLength(1));
    await answer(backend.getAppState.last().answer, appState("/dev", [alpha]));
    expect(cardNames()).toEqual(["alpha"]);
    await settle();
    expect(backend.scanProjects.calls).toHaveLength(0);

    await act(async () => {
      for (const frame of frames.splice(0)) frame(performance.now());
      await settle();
    });
    expect(backend.scanProjects.calls).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Rescan" })).toBeDisabled();
  });

  it("draws a window's worth of cards first, then the rest and the ignored projects after that frame", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
    const many = Array.from({ length: 40 }, (_, n) => ({ name: `p${n}`, path: `/dev/p${n}` }));
    renderHome();
    await waitFor(() => expect(backend.getAppState.calls).toHaveLength(1));
    await answer(backend.getAppState.last().answer, appState("/dev", many, ["/dev/p39"]));
    const first = cardNames();
    expect(first.length).toBeLessThan(39);
    expect(first.length * 70).toBeGreaterThanOrEqual(window.innerHeight);
    expect(first).toEqual(many.slice(0, first.length).map((p) => p.name));
    expect(screen.queryByRole("button", { name: /Ignored projects/ })).not.toBeInTheDocument();

    await act(async () => {
      for (const frame of frames.splice(0)) frame(performance.now());
      await settle();
    });
    expect(cardNames()).toEqual(many.slice(0, 39).map((p) => p.name));
    expect(screen.getByRole("button", { name: "Ignored projects (1)" })).toBeInTheDocument();
  });

  it("ignores a project without following its link and restores it into the scan's order", async () => {
    const { router } = await renderWithRoot(appState("/dev", [alpha, beta, gamma]));
    expect(cardNames()).toEqual(["alpha", "Beta", "gamma"]);

    const ignore = within(screen.getByRole("link", { name: /Beta/ }).parentElement!).getByRole("button", {
      name: "Ignore project",
    });
    expect(ignore).toHaveAttribute("title", "Ignore project");
    await press(ignore);
    expect(backend.ignoreProject.calls.map((call) => call.args)).toEqual([[beta.path]]);
    expect(router.state.location.pathname).toBe("/");

    await answer(backend.ignoreProject.last().answer, appState("/dev", [alpha, beta, gamma], [beta.path]));
    expect(cardNames()).toEqual(["alpha", "gamma"]);
    const toggle = screen.getByRole("button", { name: "Ignored projects (1)" });
    expect(toggle).toHaveAttribute("aria-expanded", "false");
    expect(screen.queryByRole("button", { name: "Restore" })).not.toBeInTheDocument();

    await press(toggle);
    expect(toggle).toHaveAttribute("aria-expanded", "true");
    const restore = screen.getByRole("button", { name: "Restore" });
    expect(restore.closest("li")).toHaveTextContent("Beta/dev/Beta");
    await press(restore);
    expect(backend.unignoreProject.calls.map((call) => call.args)).toEqual([[beta.path]]);

    await answer(backend.unignoreProject.last().answer, appState("/dev", [alpha, beta, gamma]));
    expect(cardNames()).toEqual(["alpha", "Beta", "gamma"]);
    expect(screen.queryByRole("button", { name: /Ignored projects/ })).not.toBeInTheDocument();
  });

  it("leaves the page as it was when ignoring, restoring or rescanning fails", async () => {
    await renderWithRoot(appState("/dev", [alpha, beta], [beta.path]));
    await press(screen.getByRole("button", { name: "Ignore project" }));
    await fail(backend.ignoreProject.last().answer, "failed to persist state: No space left on device (os error 28)");
    await press(screen.getByRole("button", { name: "Ignored projects (1)" }));
    await press(screen.getByRole("button", { name: "Restore" }));
    await fail(backend.unignoreProject.last().answer, "failed to persist state: disk full");
    await press(screen.getByRole("button", { name: "Rescan" }));
    await fail(backend.scanProjects.last().answer, "no development root configured");

    expect(cardNames()).toEqual(["alpha"]);
    expect(screen.getByRole("button", { name: "Ignored projects (1)" })).toBeInTheDocument();
    expect(screen.queryByText(/failed|configured/)).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Rescan" })).toBeEnabled();
  });

  it("links each card to its project page", async () => {
    const { router } = await renderWithRoot(appState("/dev", [alpha, gamma]));
    await press(screen.getByRole("link", { name: /gamma/ }));
    expect(await screen.findByText(`project page ${gamma.path}`)).toBeInTheDocument();
    expect(router.state.location.search).toEqual({ path: gamma.path });
  });

  it("rescans once per visit, and the Rescan button is disabled while one runs", async () => {
    const { router } = await renderWithRoot(appState("/dev", [alpha]));
    expect(backend.scanProjects.calls).toHaveLength(1);

    const rescan = screen.getByRole("button", { name: "Rescan" });
    await press(rescan);
    expect(backend.scanProjects.calls).toHaveLength(2);
    expect(rescan).toBeDisabled();
    await press(rescan);
    expect(backend.scanProjects.calls).toHaveLength(2);
    await answer(backend.scanProjects.last().answer, appState("/dev", [alpha]));
    expect(rescan).toBeEnabled();

    await press(screen.getByRole("link", { name: "elsewhere" }));
    expect(await screen.findByText("project page /elsewhere")).toBeInTheDocument();
    await press(screen.getByRole("link", { name: "home" }));
    expect(await screen.findByRole("heading", { name: "Projects" })).toBeInTheDocument();
    expect(router.state.location.pathname).toBe("/");
    // The state is cached and fresh, so coming back loads nothing but rescans once.
    expect(backend.getAppState.calls).toHaveLength(1);
    await waitFor(() => expect(backend.scanProjects.calls).toHaveLength(3));
  });

  it("changes the folder from the current root without a rescan", async () => {
    await renderWithRoot(appState("/dev", [alpha]));
    await press(screen.getByRole("button", { name: "Change folder" }));
    await answer(backend.getHomeDir.last().answer, "/home/me");
    expect(backend.pickDirectory.calls.map((call) => call.args[0])).toEqual(["/dev"]);
    await answer(backend.pickDirectory.last().answer, "/work");
    expect(backend.setDevRoot.calls.map((call) => call.args)).toEqual([["/work"]]);

    await answer(backend.setDevRoot.last().answer, appState("/work", [gamma]));
    expect(screen.getByText("/work", { selector: "p" })).toBeInTheDocument();
    expect(cardNames()).toEqual(["gamma"]);
    expect(backend.scanProjects.calls).toHaveLength(1);
  });

  it("does nothing when the folder change is cancelled or fails", async () => {
    await renderWithRoot(appState("/dev", [alpha]));
    const change = screen.getByRole("button", { name: "Change folder" });
    await press(change);
    await answer(backend.getHomeDir.last().answer, "/home/me");
    await answer(backend.pickDirectory.last().answer, null);
    expect(backend.setDevRoot.calls).toHaveLength(0);

    await press(change);
    await answer(backend.getHomeDir.last().answer, "/home/me");
    await answer(backend.pickDirectory.last().answer, "/missing");
    await fail(backend.setDevRoot.last().answer, "scan task failed: stopped");
    expect(screen.getByText("/dev", { selector: "p" })).toBeInTheDocument();
    expect(cardNames()).toEqual(["alpha"]);
    expect(screen.queryByText(/scan task failed/)).not.toBeInTheDocument();
  });

  it("marks every button of the page as not dragging the window", async () => {
    await renderWithRoot(appState("/dev", [alpha, beta], [beta.path]));
    await press(screen.getByRole("button", { name: "Ignored projects (1)" }));
    const buttons = within(document.querySelector("main")!).getAllByRole("button");
    expect(buttons.length).toBe(5);
    for (const button of buttons) expect(button).toHaveAttribute("data-no-drag");
  });
});
