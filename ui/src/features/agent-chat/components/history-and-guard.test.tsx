import { QueryClientProvider } from "@tanstack/react-query";
import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Link,
  Outlet,
  RouterProvider,
} from "@tanstack/react-router";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { api } from "../../../lib/api";
import { createQueryClient } from "../../../lib/query-client";
import type { ArchivedSessionSummary } from "../../../lib/types";
import { WithEnglish } from "../../../test-utils";
import { INITIAL_AGENT_STATE, type AgentState } from "../agent-reducer";
import type { ChatMessage } from "../types";
import { AgentLeaveGuardView } from "./agent-leave-guard";
import { SessionHistoryMenuView } from "./session-history-menu";

const rows: ArchivedSessionSummary[] = [
  {
    uid: "u1",
    title: "Plan the release",
    archivedAt: Date.UTC(2026, 0, 2, 9, 30),
    messageCount: 4,
    cost: null,
    sdkSessionId: null,
    updatedAt: null,
  },
  {
    uid: "u2",
    title: null,
    archivedAt: Date.UTC(2026, 0, 1, 8, 0),
    messageCount: 1,
    cost: null,
    sdkSessionId: null,
    updatedAt: null,
  },
];

function renderMenu() {
  const resumeArchived = vi.fn(async () => true);
  render(
    <QueryClientProvider client={createQueryClient()}>
      <WithEnglish>
        <SessionHistoryMenuView session={{ scopeKey: "project:/dev/alpha", resumeArchived }} />
      </WithEnglish>
    </QueryClientProvider>,
  );
  return resumeArchived;
}

const toggle = () => fireEvent.click(screen.getByRole("button", { name: "Past sessions" }));

describe("SessionHistoryMenu", () => {
  it("fetches the list on every opening and shows titles, the untitled row and counts", async () => {
    const list = vi.spyOn(api, "listArchivedAgentSessions").mockResolvedValue(rows);
    renderMenu();
    expect(list).not.toHaveBeenCalled();
    toggle();
    const menu = await screen.findByRole("menu", { name: "Past sessions" });
    await within(menu).findByText("Plan the release");
    expect(within(menu).getByText("Untitled session")).toHaveClass("italic");
    expect(menu).toHaveTextContent("4");
    expect(list).toHaveBeenCalledWith("project:/dev/alpha");
    toggle();
    expect(screen.queryByRole("menu")).toBeNull();
    toggle();
    await waitFor(() => expect(list).toHaveBeenCalledTimes(2));
  });

  it.each([
    ["an empty list", () => Promise.resolve([]), "No past sessions yet."],
    ["a failed fetch", () => Promise.reject(new Error("db gone")), "No past sessions yet."],
    ["a fetch in flight", () => new Promise<ArchivedSessionSummary[]>(() => {}), "Loading…"],
  ])("shows %s as its state", async (_case, answer, text) => {
    vi.spyOn(api, "listArchivedAgentSessions").mockImplementation(answer);
    renderMenu();
    toggle();
    expect(await screen.findByText(text)).toBeInTheDocument();
  });

  it("resuming a row closes the menu and resumes that uid", async () => {
    vi.spyOn(api, "listArchivedAgentSessions").mockResolvedValue(rows);
    const resume = renderMenu();
    toggle();
    fireEvent.click(await screen.findByRole("menuitem", { name: /Plan the release/ }));
    expect(resume).toHaveBeenCalledWith("u1");
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it.each([
    ["succeeds", () => Promise.resolve(null)],
    ["fails", () => Promise.reject(new Error("locked"))],
  ])("deleting a row that %s refetches the list without resuming", async (_case, answer) => {
    const list = vi.spyOn(api, "listArchivedAgentSessions").mockResolvedValue(rows);
    const remove = vi.spyOn(api, "deleteArchivedAgentSession").mockImplementation(answer);
    const resume = renderMenu();
    toggle();
    await screen.findByText("Plan the release");
    fireEvent.click(screen.getAllByRole("button", { name: "Delete session" })[1]!);
    expect(remove).toHaveBeenCalledWith("u2");
    await waitFor(() => expect(list).toHaveBeenCalledTimes(2));
    expect(resume).not.toHaveBeenCalled();
    expect(screen.getByRole("menu")).toBeInTheDocument();
  });

  it("Escape and a click beside the menu close it", async () => {
    vi.spyOn(api, "listArchivedAgentSessions").mockResolvedValue([]);
    renderMenu();
    toggle();
    await screen.findByRole("menu");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    toggle();
    fireEvent.click(document.querySelector("[data-history-backdrop]")!);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

const pendingTool: ChatMessage = {
  id: "c1",
  role: "tool",
  content: "",
  tool: { name: "mcp__quarn__create_issue", input: {}, summary: "x", status: "pending" },
};
const pendingQuestion: ChatMessage = {
  id: "q1",
  role: "question",
  content: "",
  question: { question: "?", options: [], multiSelect: false, status: "pending" },
};
const streaming: ChatMessage = { id: "a1", role: "assistant", content: "typing", streaming: true };

function renderGuarded(state: AgentState) {
  const root = createRootRoute({ component: () => <Outlet /> });
  const page = createRoute({
    getParentRoute: () => root,
    path: "/project",
    component: () => (
      <>
        <Link to="/">home</Link>
        <AgentLeaveGuardView state={state} />
      </>
    ),
  });
  const home = createRoute({ getParentRoute: () => root, path: "/", component: () => <p>home page</p> });
  const router = createRouter({
    routeTree: root.addChildren([page, home]),
    history: createMemoryHistory({ initialEntries: ["/project"] }),
  });
  render(
    <WithEnglish>
      <RouterProvider router={router} />
    </WithEnglish>,
  );
  return router;
}

describe("AgentLeaveGuard", () => {
  it.each([
    ["an idle chat", []],
    ["a reply that streams", [streaming]],
  ])("lets the page go with %s", async (_case, messages) => {
    renderGuarded({ ...INITIAL_AGENT_STATE, phase: "streaming", messages });
    fireEvent.click(await screen.findByRole("link", { name: "home" }));
    expect(await screen.findByText("home page")).toBeInTheDocument();
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it.each([
    ["an approval", pendingTool],
    ["a question", pendingQuestion],
  ])("asks first while %s waits: Stay, the backdrop and Escape keep the page, Leave goes", async (_case, message) => {
    const router = renderGuarded({ ...INITIAL_AGENT_STATE, messages: [message] });
    const leaveOnce = async () => {
      fireEvent.click(await screen.findByRole("link", { name: "home" }));
      const dialog = await screen.findByRole("alertdialog", { name: "A question needs your answer" });
      // The dialog's effects (its Escape layer, then the focus on Stay) have run once Stay holds
      // the focus; a loaded machine can show the dialog before them.
      await waitFor(() => expect(within(dialog).getByRole("button", { name: "Stay on the page" })).toHaveFocus());
      return dialog;
    };
    fireEvent.click(within(await leaveOnce()).getByRole("button", { name: "Stay on the page" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    await leaveOnce();
    fireEvent.click(document.querySelector("[data-leave-backdrop]")!);
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    await leaveOnce();
    act(() => void fireEvent.keyDown(window, { key: "Escape" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(router.state.location.pathname).toBe("/project");
    fireEvent.click(within(await leaveOnce()).getByRole("button", { name: "Leave & abort" }));
    expect(await screen.findByText("home page")).toBeInTheDocument();
  });
});
