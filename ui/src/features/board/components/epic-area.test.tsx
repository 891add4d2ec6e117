import { createMemoryHistory, createRootRoute, createRouter, RouterProvider } from "@tanstack/react-router";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { WithEnglish } from "../../../test-utils";
import { layout } from "../../issues/model/test-issues";
import { epicOrderKey, writeEpicOrder, type BoardOrder } from "../../issues";
import { expandedEpicKey, MAIN_BOARD } from "../page/epics";
import type { Issue } from "../../../lib/types";
import { EpicArea, type EpicAreaProps } from "./epic-area";
import { findEpicCard } from "./epic-strip";

const path = "/dev/alpha";

function inRouter(children: ReactNode) {
  const rootRoute = createRootRoute({ component: () => <WithEnglish>{children}</WithEnglish> });
  const router = createRouter({ routeTree: rootRoute, history: createMemoryHistory({ initialEntries: ["/"] }) });
  return <RouterProvider router={router} />;
}

const issues: Issue[] = [
  { id: "qd-1", title: "Parser epic", status: "in_progress", issue_type: "epic" },
  { id: "qd-2", title: "Tokens", status: "open", parent: "qd-1" },
  { id: "qd-3", title: "Grammar", status: "open", parent: "qd-1" },
  { id: "qd-4", title: "Started child", status: "in_progress", parent: "qd-1" },
  { id: "qd-5", title: "Docs epic", status: "in_progress", issue_type: "epic" },
  { id: "qd-6", title: "Loose task", status: "open" },
];

async function renderArea(props: Partial<EpicAreaProps> = {}) {
  const all: EpicAreaProps = {
    issues,
    blockedIds: new Set(),
    epicBlocking: new Map(),
    accept: () => true,
    projectPath: path,
    onMove: vi.fn(() => Promise.resolve(null)),
    order: null,
    onOrderChange: vi.fn(() => Promise.resolve(null)),
    resetNonce: 0,
    archivedCount: 0,
    onArchive: vi.fn(),
    confirmClose: () => Promise.resolve(""),
    ...props,
  };
  const view = render(inRouter(<EpicArea {...all} />));
  await screen.findAllByText("Ready");
  return { ...view, props: all };
}

const strips = () => Array.from(document.querySelectorAll<HTMLElement>("[data-epic-strip]"), (node) => node.dataset.epicStrip);
const subBoardCards = (column: string) =>
  Array.from(
    document.querySelectorAll<HTMLElement>(`[data-epic-board] [data-column="${column}"] [data-card-id]`),
    (node) => node.dataset.cardId,
  );

beforeEach(() => {
  localStorage.clear();
});

describe("the epic area", () => {
  it("shows a strip per epic in progress, in the stored In Progress order, with its sub-board's counts", async () => {
    await renderArea({ order: layout({ ready: ["qd-6"], in_progress: ["qd-5", "qd-1"] }) });
    expect(strips()).toEqual(["qd-5", "qd-1"]);
    const parser = document.querySelector<HTMLElement>('[data-epic-strip="qd-1"]')!;
    expect(parser.textContent).toContain("Parser epic");
    expect(parser.textContent).toContain("Ready 2");
    expect(parser.textContent).toContain("In Progress 1");
    // Only top-level issues are on the main board.
    expect(document.querySelector('[data-card-id="qd-2"]')).toBeNull();
    expect(document.querySelector('[data-column="in_progress"] [data-card-id="qd-1"]')).not.toBeNull();
  });

  it("without an epic in progress shows the main board alone and sets a stored expanded epic back", async () => {
    localStorage.setItem(expandedEpicKey(path), "qd-1");
    await renderArea({ issues: issues.map((entry) => (entry.issue_type === "epic" ? { ...entry, status: "open" } : entry)) });
    expect(strips()).toEqual([]);
    await waitFor(() => expect(localStorage.getItem(expandedEpicKey(path))).toBe(MAIN_BOARD));
  });

  it("opens the stored expanded epic's sub-board in its stored order, the main board folded into a strip", async () => {
    localStorage.setItem(expandedEpicKey(path), "qd-1");
    localStorage.setItem(epicOrderKey(path, "qd-1"), JSON.stringify(layout({ ready: ["qd-3", "qd-2"], in_progress: ["qd-4"] })));
    await renderArea();
    expect(subBoardCards("ready")).toEqual(["qd-3", "qd-2"]);
    expect(screen.getByRole("button", { name: /^Board/ })).toBeInTheDocument();
    expect(document.querySelector('[data-column] [data-card-id="qd-6"]')).toBeNull();
  });

  it.each<[string, string, string, string[]]>([
    ["a layout written for this epic replaces the sub-board's", path, "qd-1", ["qd-2", "qd-3"]],
    ["a layout written for another epic changes nothing", path, "qd-5", ["qd-3", "qd-2"]],
    ["a layout written for another project changes nothing", "/dev/beta", "qd-1", ["qd-3", "qd-2"]],
  ])("%s", async (_name, project, epicId, expected) => {
    localStorage.setItem(expandedEpicKey(path), "qd-1");
    localStorage.setItem(epicOrderKey(path, "qd-1"), JSON.stringify(layout({ ready: ["qd-3", "qd-2"], in_progress: ["qd-4"] })));
    await renderArea();
    act(() => writeEpicOrder(project, epicId, layout({ ready: ["qd-2", "qd-3"], in_progress: ["qd-4"] })));
    expect(subBoardCards("ready")).toEqual(expected);
  });

  it("'Stop working' opens the main board and puts the epic on top of Ready with the status open", async () => {
    localStorage.setItem(expandedEpicKey(path), "qd-1");
    const onOrderChange = vi.fn((_layout: BoardOrder | null) => Promise.resolve(null));
    const onMove = vi.fn(() => Promise.resolve(null));
    await renderArea({ onOrderChange, onMove });
    fireEvent.click(screen.getByRole("button", { name: /Stop working/ }));
    expect(localStorage.getItem(expandedEpicKey(path))).toBe(MAIN_BOARD);
    // The epic's card shows pending on the main board until the writes are answered.
    expect(document.querySelector('[data-card-id="qd-1"]')?.getAttribute("aria-busy")).toBe("true");
    await waitFor(() => expect(onMove).toHaveBeenCalledWith("qd-1", "open"));
    // Nothing was stored: the start is what the main board shows.
    expect(onOrderChange).toHaveBeenCalledWith(layout({ ready: ["qd-1", "qd-6"], in_progress: ["qd-5"] }));
  });
});

describe("finding an epic's card", () => {
  it.each(['qd-"7', "qd-7]", "qd 7", "qd\\7"])("escapes the id %s in the selector", async (id) => {
    await renderArea({ issues: [{ id, title: "Odd id", status: "open", issue_type: "epic" }] });
    expect(findEpicCard(id)?.dataset.cardId).toBe(id);
  });
});
