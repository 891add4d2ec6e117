import { createMemoryHistory, createRootRoute, createRouter, RouterProvider } from "@tanstack/react-router";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { WithEnglish } from "../../../test-utils";
import { emptyLayout, type BoardOrder } from "../../issues";
import { COLLAPSED_STORAGE_KEY } from "../page/collapsed";
import { acceptIssue } from "../page/filters";
import type { Issue } from "../../../lib/types";
import { Board, type BoardProps } from "./board";
import { useCloseReason } from "./close-reason-dialog";

function inRouter(children: ReactNode) {
  const rootRoute = createRootRoute({ component: () => <WithEnglish>{children}</WithEnglish> });
  const router = createRouter({ routeTree: rootRoute, history: createMemoryHistory({ initialEntries: ["/"] }) });
  return <RouterProvider router={router} />;
}

async function renderBoard(props: Partial<BoardProps> & { issues: Issue[] }) {
  const all: BoardProps = {
    blockedIds: new Set(),
    accept: () => true,
    projectPath: "/dev/alpha",
    order: null,
    onOrderChange: vi.fn(() => Promise.resolve(null)),
    archivedCount: 0,
    ...props,
  };
  const view = render(inRouter(<Board {...all} />));
  await screen.findAllByText("Ready");
  return { ...view, props: all };
}

const column = (key: string) => document.querySelector<HTMLElement>(`[data-column="${key}"]`);
const cardIds = (key: string) =>
  Array.from(column(key)?.querySelectorAll<HTMLElement>("[data-card-id]") ?? [], (node) => node.dataset.cardId);

const issues: Issue[] = [
  { id: "qd-1", title: "Parser", status: "open", priority: 1, issue_type: "bug" },
  { id: "qd-2", title: "Lexer", status: "in_progress", priority: 2, issue_type: "task" },
  { id: "qd-3", title: "Old bug", status: "closed", priority: 1, issue_type: "bug", closed_at: "2024-01-02T00:00:00Z" },
  { id: "qd-4", title: "Old task", status: "closed", priority: 3, issue_type: "task", closed_at: "2024-01-03T00:00:00Z" },
];

beforeEach(() => {
  localStorage.clear();
});

describe("the board's columns", () => {
  it("on a first visit shows Inbox, Blocked and Done as strips, and hints in empty columns", async () => {
    await renderBoard({ issues: [] });
    for (const key of ["inbox", "blocked", "done"]) expect(document.querySelector(`[data-strip="${key}"]`)).not.toBeNull();
    expect(screen.getByText("Cards that are ready to work on appear here.")).toBeInTheDocument();
    expect(screen.getByText("Drag ready cards here to start working.")).toBeInTheDocument();
  });

  it("keeps Done collapsed when the stored flags lack it, and expanding stores all five flags", async () => {
    localStorage.setItem(COLLAPSED_STORAGE_KEY, JSON.stringify({ inbox: false }));
    await renderBoard({ issues });
    expect(column("inbox")).not.toBeNull();
    fireEvent.click(document.querySelector('[data-strip="done"]')!);
    expect(cardIds("done")).toEqual(["qd-4", "qd-3"]); // newest closed first
    expect(JSON.parse(localStorage.getItem(COLLAPSED_STORAGE_KEY)!)).toEqual({
      inbox: false,
      blocked: true,
      ready: false,
      in_progress: false,
      done: false,
    });
  });

  it("with a filter active counts the shown cards and still archives the hidden Done cards", async () => {
    localStorage.setItem(COLLAPSED_STORAGE_KEY, JSON.stringify({ done: false }));
    const onArchive = vi.fn();
    const bugs = acceptIssue({ priorities: new Set(), types: new Set(["bug"]) });
    await renderBoard({ issues, accept: bugs, onArchive });
    expect(cardIds("done")).toEqual(["qd-3"]);
    expect(document.querySelector('[data-column-count="done"]')?.textContent).toBe("1");
    expect(document.querySelector('[data-column-count="in_progress"]')?.textContent).toBe("0");
    fireEvent.click(screen.getByRole("button", { name: "Archive the whole Done column" }));
    expect(onArchive).toHaveBeenCalledWith(["qd-3", "qd-4"]);
  });

  it("shows a blocked card's first two blockers and the rest as a count", async () => {
    localStorage.setItem(COLLAPSED_STORAGE_KEY, JSON.stringify({ blocked: false }));
    const blockers = ["qd-7", "qd-8", "qd-9"].map((id) => ({ id, title: id, status: "open", priority: 2 }));
    const waiting: Issue = {
      id: "qd-6",
      title: "Waits",
      status: "open",
      dependencies: blockers.map((blocker) => ({ depends_on_id: blocker.id, type: "blocks" })),
    };
    await renderBoard({ issues: [waiting, ...blockers], blockedIds: new Set(["qd-6"]) });
    expect(cardIds("blocked")).toEqual(["qd-6"]);
    const card = within(column("blocked")!.querySelector<HTMLElement>('[data-card-id="qd-6"]')!);
    expect(card.getByRole("img", { name: "blocked by" })).toBeInTheDocument();
    expect(card.getAllByRole("button").map((chip) => chip.textContent)).toEqual(["7", "8"]);
    expect(card.getByText("+1")).toHaveAttribute("title", "9");
  });

  it("shows a blocker's hover card when its chip takes the focus, and hides it on blur", async () => {
    localStorage.setItem(COLLAPSED_STORAGE_KEY, JSON.stringify({ blocked: false }));
    const blocker: Issue = { id: "qd-7", title: "Fix the parser first", status: "open", priority: 1 };
    const waiting: Issue = {
      id: "qd-6",
      title: "Waits",
      status: "open",
      dependencies: [{ depends_on_id: "qd-7", type: "blocks" }],
    };
    await renderBoard({ issues: [waiting, blocker], blockedIds: new Set(["qd-6"]) });
    const chip = within(column("blocked")!).getByRole("button", { name: "7" });
    act(() => chip.focus());
    expect(await screen.findByRole("tooltip")).toHaveTextContent("Fix the parser first");
    act(() => chip.blur());
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("a raised reset counter draws the default layout and writes it once", async () => {
    const stored: BoardOrder = { ...emptyLayout(), inbox: ["qd-1"], in_progress: ["qd-2"], done: ["qd-3", "qd-4"] };
    const onOrderChange = vi.fn(() => Promise.resolve(null));
    function Harness() {
      const [nonce, setNonce] = useState(0);
      return (
        <>
          <button onClick={() => setNonce((value) => value + 1)}>reset</button>
          <Board
            issues={issues}
            blockedIds={new Set()}
            accept={() => true}
            projectPath="/dev/alpha"
            order={stored}
            onOrderChange={onOrderChange}
            resetNonce={nonce}
            archivedCount={0}
          />
        </>
      );
    }
    localStorage.setItem(COLLAPSED_STORAGE_KEY, JSON.stringify({ inbox: false }));
    render(inRouter(<Harness />));
    await screen.findAllByText("Ready");
    expect(cardIds("inbox")).toEqual(["qd-1"]);
    expect(onOrderChange).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("reset"));
    await waitFor(() => expect(cardIds("ready")).toEqual(["qd-1"]));
    expect(onOrderChange).toHaveBeenCalledTimes(1);
    expect(onOrderChange).toHaveBeenCalledWith({ inbox: [], ready: ["qd-1"], in_progress: ["qd-2"], done: ["qd-3", "qd-4"] });
  });
});

describe("the close-reason dialog", () => {
  function Asker({ onAnswer }: { onAnswer: (answer: string | null) => void }) {
    const { confirmClose, dialog } = useCloseReason();
    return (
      <WithEnglish>
        <button onClick={() => void confirmClose({ id: "qd-12" }).then(onAnswer)}>ask</button>
        {dialog}
      </WithEnglish>
    );
  }

  it.each([
    [
      "confirming trims the reason",
      "  duplicate of #3 ",
      (box: HTMLElement) => fireEvent.click(within(box).getAllByRole("button", { name: "Close issue" })[0]!),
      "duplicate of #3",
    ],
    [
      "only spaces mean no reason",
      "   ",
      (box: HTMLElement) => fireEvent.click(within(box).getAllByRole("button", { name: "Close issue" })[0]!),
      "",
    ],
    [
      "Control with Enter confirms",
      "done",
      () => fireEvent.keyDown(screen.getByRole("textbox"), { key: "Enter", ctrlKey: true }),
      "done",
    ],
    ["Escape cancels", "done", () => fireEvent.keyDown(window, { key: "Escape" }), null],
    [
      "the cross cancels",
      "done",
      (box: HTMLElement) => fireEvent.click(within(box).getAllByRole("button", { name: "Cancel" })[0]!),
      null,
    ],
  ])("%s", async (_name, text, act_, expected) => {
    const onAnswer = vi.fn();
    render(<Asker onAnswer={onAnswer} />);
    fireEvent.click(screen.getByText("ask"));
    const box = await screen.findByRole("dialog", { name: "Close issue" });
    expect(screen.getByText("Why is #12 done? This is recorded as the close reason.")).toBeInTheDocument();
    expect(screen.getByRole("textbox")).toHaveFocus();
    fireEvent.change(screen.getByRole("textbox"), { target: { value: text } });
    await act(async () => act_(box));
    await waitFor(() => expect(onAnswer).toHaveBeenCalledWith(expected));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
