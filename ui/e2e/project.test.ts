// The project page in a real browser against the real back end, with the tracker double as `qn`.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { gotoProjectPage } from "./board-helpers";
import { startBrowser, startHost, until, WAIT_MS, type RunningBrowser, type RunningHost } from "./host";

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.resolve(here, "../../tests/fixtures");
const artifacts = path.resolve(here, "../../test-artifacts");

interface DoubleIssue {
  id: string;
  title: string;
  status: string;
  priority: number;
  issue_type: string;
  closed_at?: string;
  close_reason?: string;
  dependencies?: { depends_on_id: string; type: string }[];
}

// 36 issues: 14 open (qd-5 waits on qd-6 and so shows as blocked), 6 in progress, 16 closed.
function projectIssues(): DoubleIssue[] {
  const types = ["task", "bug", "feature"];
  const issues: DoubleIssue[] = [];
  for (let n = 1; n <= 36; n++) {
    const status = n <= 14 ? "open" : n <= 20 ? "in_progress" : "closed";
    const issue: DoubleIssue = {
      id: `qd-${n}`,
      title: `Issue number ${n}`,
      status,
      priority: n % 5,
      issue_type: types[n % 3]!,
    };
    if (status === "closed") issue.closed_at = `2024-02-${String(n - 10).padStart(2, "0")}T10:00:00Z`;
    issues.push(issue);
  }
  issues[4]!.title = "Waits on the parser";
  issues[4]!.dependencies = [{ depends_on_id: "qd-6", type: "blocks" }];
  return issues;
}

let devRoot: string;
let home: string;
let projectDir: string;
let host: RunningHost;
let browser: RunningBrowser;
let page: Page;

const store = () => path.join(projectDir, ".quarn", "double-issues.json");
const readIssues = (): DoubleIssue[] => JSON.parse(readFileSync(store(), "utf8")).issues;
const issueInStore = (id: string) => readIssues().find((issue) => issue.id === id)!;

function stateFile(): string {
  return JSON.stringify({
    dev_root: devRoot,
    projects: [{ name: "board-demo", path: projectDir }],
  });
}

async function openProject() {
  await gotoProjectPage(page, host.origin, projectDir);
  await page.getByRole("heading", { name: "board-demo", level: 1 }).waitFor();
  await column("ready").locator("[data-card-id]").first().waitFor();
}

const archiveLink = (): Locator => page.locator('a[href^="/archive"]');
const column = (key: string): Locator => page.locator(`[data-column="${key}"]`);
const card = (id: string): Locator => page.locator(`[data-card-id="${id}"]`);
const cardIds = (key: string) =>
  column(key)
    .locator("[data-card-id]")
    .evaluateAll((nodes) => nodes.map((node) => (node as HTMLElement).dataset.cardId));

async function centreOf(locator: Locator) {
  const box = await locator.boundingBox();
  if (!box) throw new Error("element has no box");
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
}

/** A real pointer drag: press, move in steps past the 5 px threshold, release. */
async function drag(from: Locator, to: { x: number; y: number }) {
  const start = await centreOf(from);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(start.x + 10, start.y + 4, { steps: 4 });
  await page.mouse.move(to.x, to.y, { steps: 20 });
  await page.mouse.move(to.x, to.y + 1, { steps: 2 });
  await page.mouse.up();
}

async function startAll(dataFiles?: Record<string, string>) {
  host = await startHost({ home, dataFiles });
  page = await browser.context.newPage();
  page.setDefaultTimeout(WAIT_MS);
  await page.goto(host.url);
}

beforeAll(async () => {
  devRoot = mkdtempSync(path.join(tmpdir(), "quarn-e2e-board-"));
  projectDir = path.join(devRoot, "board-demo");
  home = path.join(devRoot, "home");
  mkdirSync(path.join(projectDir, ".quarn"), { recursive: true });
  writeFileSync(store(), JSON.stringify({ prefix: "qd", next: 37, issues: projectIssues() }));
  // The host runs `qn` from its PATH: the tracker double comes first.
  process.env.PATH = `${fixtures}:${process.env.PATH ?? ""}`;
  mkdirSync(artifacts, { recursive: true });
  browser = await startBrowser();
  await startAll({ "state.json": stateFile() });
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  rmSync(devRoot, { recursive: true, force: true });
});

describe("the project board", () => {
  it("shows the five columns with the issues where their statuses put them", async () => {
    await openProject();
    const ready = await cardIds("ready");
    expect(ready).toEqual([
      "qd-1",
      "qd-2",
      "qd-3",
      "qd-4",
      "qd-6",
      "qd-7",
      "qd-8",
      "qd-9",
      "qd-10",
      "qd-11",
      "qd-12",
      "qd-13",
      "qd-14",
    ]);
    expect(await cardIds("in_progress")).toEqual(["qd-15", "qd-16", "qd-17", "qd-18", "qd-19", "qd-20"]);
    // Inbox, Blocked and Done start as strips showing their counts.
    for (const [key, count] of [
      ["inbox", "0"],
      ["blocked", "1"],
      ["done", "16"],
    ] as const) {
      const strip = page.locator(`[data-strip="${key}"]`);
      await expect(strip.getAttribute("title")).resolves.toBe("Expand column");
      await expect(strip.innerText()).resolves.toContain(count);
    }
    for (const label of ["Inbox", "Blocked", "Ready", "In Progress", "Done"]) {
      await expect(page.getByText(label, { exact: true }).count()).resolves.toBeGreaterThan(0);
    }

    await page.locator('[data-strip="blocked"]').click();
    expect(await cardIds("blocked")).toEqual(["qd-5"]);
    const blocked = card("qd-5");
    await expect(blocked.getByRole("img", { name: "blocked by" }).count()).resolves.toBe(1);
    await expect(blocked.getByRole("button", { name: "6", exact: true }).getAttribute("title")).resolves.toBe("qd-6");
    await page.screenshot({ path: path.join(artifacts, "board-light.png") });
    await page.evaluate(() => localStorage.setItem("quarn.theme", "dark"));
    await openProject();
    await page.screenshot({ path: path.join(artifacts, "board-dark.png") });
    await page.evaluate(() => localStorage.setItem("quarn.theme", "light"));
  });

  it("a drag from Ready to In Progress changes the status and keeps the card's place", async () => {
    await openProject();
    const target = await centreOf(card("qd-16"));
    await drag(card("qd-1"), { x: target.x, y: target.box.y + 4 });
    await until(() => issueInStore("qd-1").status === "in_progress", "the double to hold qd-1 in progress");
    await until(async () => (await cardIds("in_progress")).includes("qd-1"), "qd-1 in In Progress");
    // Pending ends once both writes are answered; the layout is then stored.
    await until(async () => (await card("qd-1").getAttribute("aria-busy")) === null, "pending to end");
    const placed = await cardIds("in_progress");
    expect(placed.filter((id) => id === "qd-1")).toHaveLength(1);
    expect(await cardIds("ready")).not.toContain("qd-1");

    await page.reload();
    await openProject();
    expect(await cardIds("in_progress")).toEqual(placed);
  });

  it("a press and release without moving opens the issue page", async () => {
    await openProject();
    await card("qd-4").click();
    await until(() => new URL(page.url()).pathname === "/issue", "the issue page");
    const url = new URL(page.url());
    expect(url.searchParams.get("id")).toBe("qd-4");
    expect(url.searchParams.get("path")).toBe(projectDir);
  });

  it("a drop on Done asks for a reason and closes the issue with it", async () => {
    await openProject();
    const done = await centreOf(page.locator('[data-strip="done"]'));
    await drag(card("qd-2"), { x: done.x, y: done.y });
    const dialog = page.getByRole("dialog", { name: "Close issue" });
    await dialog.waitFor();
    await expect(dialog.innerText()).resolves.toContain("Why is #2 done?");
    // Nothing is written while the dialog is open; the card already shows in Done.
    expect(issueInStore("qd-2").status).toBe("open");
    await until(async () => (await cardIds("done")).includes("qd-2"), "qd-2 to show in Done");
    expect(issueInStore("qd-2").status).toBe("open");
    await dialog.getByRole("textbox").fill("  shipped in the spring release  ");
    await dialog.getByRole("button", { name: "Close issue" }).click();
    await until(() => issueInStore("qd-2").status === "closed", "the double to close qd-2");
    expect(issueInStore("qd-2").close_reason).toBe("shipped in the spring release");
    // Done stays open while the card is pending, counts down with "Closing", then folds away.
    await page.getByText("Closing", { exact: true }).waitFor();
    await page.screenshot({ path: path.join(artifacts, "board-done-closing.png") });
    await until(async () => (await page.locator('[data-strip="done"]').count()) === 1, "Done to collapse again");
  });

  it("a failed status change puts the card back", async () => {
    await openProject();
    writeFileSync(
      path.join(projectDir, ".quarn", "double-control.json"),
      JSON.stringify({ status: { exit: 1, stderr: "Error: database is locked\n", once: true } }),
    );
    const before = await cardIds("ready");
    const target = await centreOf(column("in_progress"));
    await drag(card("qd-3"), { x: target.x, y: target.box.y + target.box.height - 20 });
    await until(async () => (await cardIds("ready")).includes("qd-3"), "qd-3 back in Ready");
    await until(async () => (await card("qd-3").getAttribute("aria-busy")) === null, "pending to end");
    expect(await cardIds("ready")).toEqual(before);
    expect(await cardIds("in_progress")).not.toContain("qd-3");
    expect(issueInStore("qd-3").status).toBe("open");
    // The old layout was written again, so a reload shows the same.
    await page.reload();
    await openProject();
    expect(await cardIds("ready")).toEqual(before);
  });

  it("archiving Done hides its cards, also after the host restarts", async () => {
    await openProject();
    await page.locator('[data-strip="done"]').click();
    const doneIds = await cardIds("done");
    expect(doneIds.length).toBe(17);
    await page.getByRole("button", { name: "Archive the whole Done column" }).click();
    await until(async () => (await cardIds("done")).length === 0, "Done to empty");
    await until(async () => (await archiveLink().innerText()).includes("Archive · 17 cards"), "the archive count");
    await expect(page.getByText("Drag finished work here.").count()).resolves.toBe(1);

    // The same HOME, so the host reads the state file it wrote.
    await page.close();
    await host.stop();
    await startAll();
    await openProject();
    // A new host is a new origin: the columns start collapsed again.
    await expect(page.locator('[data-strip="done"]').innerText()).resolves.toContain("0");
    await page.locator('[data-strip="done"]').click();
    expect(await cardIds("done")).toEqual([]);
    await expect(archiveLink().innerText()).resolves.toContain("Archive · 17 cards");
    for (const id of doneIds) await expect(card(id!).count()).resolves.toBe(0);
  });

  it("the list view lists the issues in the tracker's order and filters them", async () => {
    await openProject();
    await page.getByRole("button", { name: "List" }).click();
    await page.getByText("19 issues").waitFor();
    await page.getByRole("button", { name: "Filter" }).click();
    await page.getByRole("menuitemcheckbox", { name: "Bug" }).click();
    await page.keyboard.press("Escape");
    // The unarchived bugs (every third issue from qd-1), in progress ones included.
    await page.getByText("7 issues").waitFor();
    const rows = await page
      .locator("main li a")
      .evaluateAll((links) => links.map((link) => new URL((link as HTMLAnchorElement).href).searchParams.get("id")));
    expect(rows).toEqual(["qd-1", "qd-4", "qd-7", "qd-10", "qd-13", "qd-16", "qd-19"]);
    await expect(page.getByRole("img", { name: "Ready to work" }).count()).resolves.toBe(7);
    await page.getByRole("button", { name: "Clear all" }).click();
    await page.getByText("19 issues").waitFor();
    await expect(page.getByRole("img", { name: "Blocked — waiting on open dependencies" }).count()).resolves.toBe(1);
  });
});
