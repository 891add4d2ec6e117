// The archive page in a real browser against the real back end, with the tracker double as `qn`.
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ipc, until } from "./host";
import { artifacts, openProjectPages, type ProjectPages } from "./pages-setup";

// Closing times relative to the day the test runs: this week, last year, and none at all. Node
// and the browser run on this machine, so both see the same local calendar.
const now = new Date();
const earlierToday = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 0, 30);
const lastYear = new Date(now.getFullYear() - 1, 5, 1, 12);
const monday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - ((now.getDay() + 6) % 7));

const ISSUES = [
  { id: "qa-1", title: "Still open", status: "open", priority: 2, issue_type: "task" },
  {
    id: "qa-2",
    title: "Finished today",
    status: "closed",
    priority: 1,
    issue_type: "task",
    closed_at: earlierToday.toISOString(),
  },
  {
    id: "qa-3",
    title: "Finished last year",
    status: "closed",
    priority: 3,
    issue_type: "bug",
    closed_at: lastYear.toISOString(),
  },
  { id: "qa-4", title: "Finished at some point", status: "closed", priority: 2, issue_type: "chore" },
];

let pages: ProjectPages;
let page: Page;

const column = (key: string): Locator => page.locator(`[data-column="${key}"]`);
const cardIds = (key: string) =>
  column(key)
    .locator("[data-card-id]")
    .evaluateAll((nodes) => nodes.map((node) => (node as HTMLElement).dataset.cardId));
const storedArchivedIds = (): string[] =>
  JSON.parse(readFileSync(path.join(pages.host.dataDir, "state.json"), "utf8")).issues[pages.projectDir].archived_ids;

async function showDone() {
  await page.getByRole("heading", { name: "archive-demo", level: 1 }).waitFor();
  await column("ready").locator("[data-card-id]").first().waitFor();
  const strip = page.locator('[data-strip="done"]');
  if ((await strip.count()) > 0) await strip.click();
  await column("done").waitFor();
}

/** Each group's heading and its rows' ids. */
const groups = () =>
  page
    .locator("section[data-group]")
    .evaluateAll((sections) =>
      sections.map((section) => [
        section.querySelector("h2")?.textContent,
        [...section.querySelectorAll<HTMLElement>("[data-archived-id]")].map((row) => row.dataset.archivedId),
      ]),
    );

beforeAll(async () => {
  pages = await openProjectPages({ name: "archive-demo", prefix: "qa", issues: ISSUES });
  page = pages.page;
});

afterAll(async () => {
  await pages?.stop();
});

describe("the archive page", () => {
  it("lists the archived Done column by group and restores a card to the board", async () => {
    await page.goto(pages.url("/project"));
    await showDone();
    expect((await cardIds("done")).sort()).toEqual(["qa-2", "qa-3", "qa-4"]);
    await page.getByRole("button", { name: "Archive the whole Done column" }).click();
    await until(async () => (await cardIds("done")).length === 0, "Done to empty");
    await until(() => storedArchivedIds().length === 3, "the archived ids to be stored");

    await page.getByRole("link", { name: "Archive · 3 cards" }).click();
    await page.getByRole("heading", { name: "Archive", level: 1 }).waitFor();
    await page.getByText("3 archived cards").waitFor();
    const week = `Week of ${monday.toLocaleDateString("en", { day: "numeric", month: "long" })}`;
    expect(await groups()).toEqual([
      [`${week} 1`, ["qa-2"]],
      [`${lastYear.getFullYear()} 1`, ["qa-3"]],
      ["No date 1", ["qa-4"]],
    ]);
    await page.screenshot({ path: path.join(artifacts, "archive-page.png") });

    // Restore the undated card: it leaves the archive, and the board shows it in Done again.
    const row = page.locator('[data-archived-id="qa-4"]');
    await row.getByRole("button", { name: "Restore to the board" }).click();
    await until(async () => (await row.count()) === 0, "the restored row to go");
    await page.getByText("2 archived cards").waitFor();
    await until(() => storedArchivedIds().length === 2, "the shorter list to be stored");
    expect(storedArchivedIds().sort()).toEqual(["qa-2", "qa-3"]);

    // A row opens its issue.
    await page.locator('[data-archived-id="qa-3"]').getByRole("link").click();
    await page.getByRole("heading", { name: "Finished last year", level: 1 }).waitFor();

    await page.getByRole("link", { name: "archive-demo" }).click();
    await showDone();
    expect(await cardIds("done")).toEqual(["qa-4"]);
    await expect(page.getByRole("link", { name: "Archive · 2 cards" }).count()).resolves.toBe(1);
  });

  it("keeps the stored cards, with the error beside them, while the tracker's list fails", async () => {
    const listed = await ipc(pages.host, "list_issues", { projectPath: pages.projectDir });
    expect(listed.ok).toBe(true);
    expect((await ipc(pages.host, "set_archived_ids", { projectPath: pages.projectDir, ids: ["qa-2", "qa-3"] })).ok).toBe(true);
    const control = path.join(pages.projectDir, ".quarn", "double-control.json");
    writeFileSync(control, JSON.stringify({ list: { stderr: "tracker unavailable", exit: 1 } }));
    try {
      // A fresh document: the page draws from the stored cache until its own load answers.
      await page.goto(pages.url("/archive"));
      const alert = page.getByRole("alert");
      await alert.waitFor();
      await expect(alert.innerText()).resolves.toContain("tracker unavailable");
      await expect(page.locator("[data-archive-count]").innerText()).resolves.toBe("2 archived cards");
      expect((await groups()).map(([, ids]) => ids)).toEqual([["qa-2"], ["qa-3"]]);

      // Restoring still works from the stored list.
      await page.locator('[data-archived-id="qa-3"]').getByRole("button", { name: "Restore to the board" }).click();
      await page.getByText("1 archived card", { exact: true }).waitFor();
      await until(() => JSON.stringify(storedArchivedIds()) === JSON.stringify(["qa-2"]), "the restore to be stored");
      await page.screenshot({ path: path.join(artifacts, "archive-list-failed.png") });
    } finally {
      rmSync(control, { force: true });
    }
  });
});
