// A long archive in a real browser against the real back end, with the tracker double as `qn`: it
// shows its first cards, scrolls through every group to its last card, keeps the keyboard's place
// and restores a card from far down.
import { readFileSync } from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ipc, until, WAIT_MS } from "./host";
import { artifacts, openProjectPages, type ProjectPages } from "./pages-setup";

const DAY_MS = 24 * 60 * 60 * 1000;
const DATED = 300;
// Closed one after another over the last 1,000 days, newest first: groups of every kind, the
// yearly ones over a hundred cards long. The last card has no date and comes last, on its own.
const now = Date.now();
const ISSUES = [
  ...Array.from({ length: DATED }, (_, n) => ({
    id: `ql-${n + 1}`,
    title: `Finished piece ${n + 1}`,
    status: "closed",
    priority: n % 5,
    issue_type: ["task", "bug", "chore"][n % 3],
    closed_at: new Date(now - 60_000 - Math.floor(((n + 1) * 1000 * DAY_MS) / DATED)).toISOString(),
  })),
  { id: "ql-undated", title: "Finished at some point", status: "closed", priority: 2 },
  { id: "ql-open", title: "Still open", status: "open", priority: 1 },
];
const ARCHIVED = ISSUES.filter((issue) => issue.status === "closed").map((issue) => issue.id);
const TOTAL = ARCHIVED.length;

let pages: ProjectPages;
let page: Page;

const body = () => page.locator("[data-archive-scroll]");
const row = (id: string) => page.locator(`[data-archived-id="${id}"]`);
const storedArchivedIds = (): string[] =>
  JSON.parse(readFileSync(path.join(pages.host.dataDir, "state.json"), "utf8")).issues[pages.projectDir].archived_ids;
const nextFrame = () => page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

/** Whether the element lies wholly inside the scrolling body's visible part. */
const onScreen = (selector: string) =>
  page.evaluate((selector) => {
    const element = document.querySelector(selector);
    const scroller = document.querySelector("[data-archive-scroll]");
    if (!element || !scroller) return false;
    const box = element.getBoundingClientRect();
    const view = scroller.getBoundingClientRect();
    return box.height > 0 && box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
  }, selector);

interface Line {
  kind: "heading" | "row";
  top: number;
  bottom: number;
  text: string;
  id?: string;
  setSize?: number;
  position?: number;
}

/** The drawn headings and rows, by their place in the whole scrolled content. */
const drawnLines = () =>
  page.evaluate(() => {
    const scroller = document.querySelector("[data-archive-scroll]")!;
    const origin = scroller.getBoundingClientRect().top - scroller.scrollTop;
    return [...scroller.querySelectorAll<HTMLElement>("section[data-group] > h2, [data-archived-id]")].map((element) => {
      const box = element.getBoundingClientRect();
      const line: Line = {
        kind: element.tagName === "H2" ? "heading" : "row",
        top: box.top - origin,
        bottom: box.bottom - origin,
        text: element.textContent ?? "",
      };
      if (line.kind === "row") {
        line.id = element.dataset.archivedId;
        line.setSize = Number(element.getAttribute("aria-setsize"));
        line.position = Number(element.getAttribute("aria-posinset"));
      }
      return line;
    });
  });

async function openArchive() {
  await page.goto(pages.url("/archive"));
  await page.getByText(`${TOTAL} archived cards`).waitFor();
  await row("ql-1").waitFor();
}

beforeAll(async () => {
  pages = await openProjectPages({ name: "long-archive", prefix: "ql", issues: ISSUES });
  page = pages.page;
  expect((await ipc(pages.host, "list_issues", { projectPath: pages.projectDir })).ok).toBe(true);
  expect((await ipc(pages.host, "set_archived_ids", { projectPath: pages.projectDir, ids: ARCHIVED })).ok).toBe(true);
});

afterAll(async () => {
  await pages?.stop();
});

describe("a long archive", () => {
  it("shows its first cards at once and scrolls through every group to its last card", async () => {
    await openArchive();
    expect(await onScreen('[data-archived-id="ql-1"]')).toBe(true);
    await expect(page.locator("section[data-group] > h2").first().isVisible()).resolves.toBe(true);
    // Only the part on screen and near it is drawn.
    expect(await page.locator("[data-archived-id]").count()).toBeLessThan(TOTAL / 3);
    await page.screenshot({ path: path.join(artifacts, "archive-long-top.png") });

    // Wheel down to the end, noting every line drawn on the way.
    const lines = new Map<string, Line>();
    const note = async () => {
      for (const line of await drawnLines()) lines.set(`${line.kind}:${line.id ?? line.text}`, line);
    };
    await note();
    const view = (await body().boundingBox())!;
    await page.mouse.move(view.x + view.width / 2, view.y + view.height / 2);
    const atEnd = () => body().evaluate((element) => element.scrollTop + element.clientHeight >= element.scrollHeight - 1);
    // Wheels on until the end is reached with the last card drawn there. One look at the end is
    // not enough: a height measured after it was read can move the end further down.
    const reachedEnd = async () => (await atEnd()) && (await onScreen('[data-archived-id="ql-undated"]'));
    await until(
      async () => {
        if (await reachedEnd()) return true;
        await page.mouse.wheel(0, 500);
        await nextFrame();
        await note();
        return false;
      },
      "the last card on screen",
      WAIT_MS,
      () =>
        body().evaluate((element) => {
          const drawn = [...element.querySelectorAll<HTMLElement>("[data-archived-id]")].map((row) => row.dataset.archivedId);
          return `scrollTop ${element.scrollTop}, height ${element.clientHeight} of ${element.scrollHeight}, drawn ${drawn[0]}…${drawn.at(-1)}`;
        }),
    );
    await note();
    await page.screenshot({ path: path.join(artifacts, "archive-long-end.png") });

    // Every card was drawn once, newest first, under the heading of its group, and no line
    // overlaps another.
    const ordered = [...lines.values()].sort((a, b) => a.top - b.top);
    const rows = ordered.filter((line) => line.kind === "row");
    expect(rows.map((line) => line.id)).toEqual(ARCHIVED);
    for (let index = 1; index < ordered.length; index++) {
      expect(ordered[index]!.top).toBeGreaterThanOrEqual(ordered[index - 1]!.bottom - 0.5);
    }
    const headings = ordered.filter((line) => line.kind === "heading");
    expect(ordered[0]!.kind).toBe("heading");
    expect(headings.at(-1)!.text).toBe("No date 1");
    expect(headings.length).toBeGreaterThan(6);
    let heading: Line | null = null;
    let position = 0;
    for (const line of ordered) {
      if (line.kind === "heading") {
        if (heading !== null) expect(Number(heading.text.split(" ").at(-1))).toBe(position);
        heading = line;
        position = 0;
        continue;
      }
      position += 1;
      // Screen readers hear each row's place in its whole group.
      expect([line.position, line.setSize]).toEqual([position, Number(heading!.text.split(" ").at(-1))]);
    }
    expect(Math.max(...headings.map((line) => Number(line.text.split(" ").at(-1))))).toBeGreaterThan(100);
  });

  it("walks the rows with Tab and keeps the focused row while it is scrolled away", async () => {
    await openArchive();
    await row("ql-1").getByRole("link").focus();
    // A link and a restore button per row.
    for (let step = 0; step < 2 * 40; step++) await page.keyboard.press("Tab");
    const focusedRow = () =>
      page.evaluate(() => document.activeElement?.closest<HTMLElement>("[data-archived-id]")?.dataset.archivedId ?? null);
    expect(await focusedRow()).toBe("ql-41");
    expect(await onScreen('[data-archived-id="ql-41"]')).toBe(true);

    await body().evaluate((element) => {
      element.scrollTop = element.scrollHeight;
    });
    await until(() => onScreen('[data-archived-id="ql-undated"]'), "the end on screen");
    expect(await focusedRow()).toBe("ql-41");
    // The next Tab goes on from there and brings the row back into view.
    await page.keyboard.press("Tab");
    await expect(page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).resolves.toBe("Restore to the board");
    expect(await focusedRow()).toBe("ql-41");
    await until(() => onScreen('[data-archived-id="ql-41"]'), "the focused row back on screen");
    // The focused row was kept while away; the rows around it come with the list's next draw.
    await until(async () => (await row("ql-40").count()) === 1, "the row before it drawn again");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    expect(await focusedRow()).toBe("ql-40");
  });

  it("restores a card from far down and stays where it was", async () => {
    await openArchive();
    await body().evaluate((element) => {
      element.scrollTop = element.scrollHeight;
    });
    const farDown = `ql-${DATED - 1}`;
    await until(() => onScreen(`[data-archived-id="${farDown}"]`), "a card far down on screen");
    const scrolled = await body().evaluate((element) => element.scrollTop);
    expect(scrolled).toBeGreaterThan(5000);

    await row(farDown).getByRole("button", { name: "Restore to the board" }).click();
    await until(async () => (await row(farDown).count()) === 0, "the restored row to go");
    await page.getByText(`${TOTAL - 1} archived cards`).waitFor();
    await until(() => storedArchivedIds().length === TOTAL - 1, "the shorter list to be stored");
    expect(storedArchivedIds()).toEqual(ARCHIVED.filter((id) => id !== farDown));
    // Its neighbours are still on screen.
    expect(await onScreen(`[data-archived-id="ql-${DATED - 2}"]`)).toBe(true);
    expect(await onScreen(`[data-archived-id="ql-${DATED}"]`)).toBe(true);

    // Back on the board the card is in Done again.
    await page.getByRole("link", { name: "long-archive" }).click();
    await page.getByRole("heading", { name: "long-archive", level: 1 }).waitFor();
    const strip = page.locator('[data-strip="done"]');
    if ((await strip.count()) > 0) await strip.click();
    await page.locator(`[data-column="done"] [data-card-id="${farDown}"]`).waitFor();
    await page.getByRole("link", { name: `Archive · ${TOTAL - 1} cards` }).waitFor();
  });
});
