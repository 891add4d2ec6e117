// The issue page in a real browser against the real back end, with the tracker double as `qn`.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startBrowser, startHost, type RunningBrowser, type RunningHost } from "./host";

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.resolve(here, "../../tests/fixtures");
const artifacts = path.resolve(here, "../../test-artifacts");

const blocks = (id: string) => [{ depends_on_id: id, type: "blocks" }];

// An epic whose open child waits on an issue outside the epic (so the epic shows as blocked, with
// a blocker chip for its child), a closed and an in-progress child, and a plain blocked issue.
const ISSUES = [
  {
    id: "qi-1",
    title: "Release epic",
    status: "open",
    priority: 1,
    issue_type: "epic",
    description: "Ship the **release**.",
    design: "One branch per part.",
    acceptance_criteria: "- every part merged",
    notes: "Talk to ops first.",
    assignee: "ada",
    owner: "grace",
    created_at: "2026-01-05T09:00:00Z",
    updated_at: "not a date",
  },
  { id: "qi-2", title: "Open child", status: "open", priority: 2, issue_type: "task", parent: "qi-1", dependencies: blocks("qi-5") },
  { id: "qi-3", title: "Closed child", status: "closed", priority: 1, issue_type: "task", parent: "qi-1", closed_at: "2026-02-01T10:00:00Z" },
  { id: "qi-4", title: "Child in progress", status: "in_progress", priority: 0, issue_type: "bug", parent: "qi-1" },
  { id: "qi-5", title: "Outside blocker", status: "open", priority: 2, issue_type: "task", description: "Work outside the epic." },
  { id: "qi-6", title: "Waits on the parser", status: "open", priority: 1, issue_type: "task", dependencies: blocks("qi-7") },
  { id: "qi-7", title: "Parser", status: "open", priority: 0, issue_type: "feature" },
];

let devRoot: string;
let projectDir: string;
let host: RunningHost;
let browser: RunningBrowser;
let page: Page;

const column = (key: string): Locator => page.locator(`[data-column="${key}"]`);
const card = (id: string): Locator => page.locator(`[data-card-id="${id}"]`);
const related = (scope: Locator, id: string): Locator => scope.locator(`[data-related-id="${id}"]`).first();
const rowIds = (scope: Locator) =>
  scope.locator(":scope > ul > li > [data-related-id]").evaluateAll((rows) => rows.map((row) => (row as HTMLElement).dataset.relatedId));

async function until(check: () => boolean | Promise<boolean>, what: string, timeoutMs = 10_000) {
  const start = Date.now();
  while (!(await check())) {
    if (Date.now() - start > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

async function openProject() {
  const url = new URL("/project", host.origin);
  url.searchParams.set("path", projectDir);
  await page.goto(url.toString());
  await boardShown();
}

async function boardShown() {
  await page.getByRole("heading", { name: "issue-demo", level: 1 }).waitFor();
  await column("ready").locator("[data-card-id]").first().waitFor();
  const strip = page.locator('[data-strip="blocked"]');
  if ((await strip.count()) > 0) await strip.click();
  await column("blocked").locator("[data-card-id]").first().waitFor();
}

/** The blocker chips of every blocked card: card id, then the chips' titles. */
const blockerChips = () =>
  column("blocked")
    .locator("[data-card-id]")
    .evaluateAll((cards) =>
      cards.map((element) => [
        (element as HTMLElement).dataset.cardId,
        [...element.querySelectorAll("button[title]")].map((chip) => chip.getAttribute("title")),
      ]),
    );

beforeAll(async () => {
  devRoot = mkdtempSync(path.join(tmpdir(), "quarn-e2e-issue-"));
  projectDir = path.join(devRoot, "issue-demo");
  mkdirSync(path.join(projectDir, ".quarn"), { recursive: true });
  writeFileSync(
    path.join(projectDir, ".quarn", "double-issues.json"),
    JSON.stringify({ prefix: "qi", next: 8, issues: ISSUES }),
  );
  process.env.PATH = `${fixtures}:${process.env.PATH ?? ""}`;
  mkdirSync(artifacts, { recursive: true });
  browser = await startBrowser();
  host = await startHost({
    dataFiles: {
      "state.json": JSON.stringify({ dev_root: devRoot, projects: [{ name: "issue-demo", path: projectDir }] }),
    },
  });
  page = await browser.context.newPage();
  page.setDefaultTimeout(8000);
  await page.goto(host.url);
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  if (devRoot) rmSync(devRoot, { recursive: true, force: true });
});

describe("the issue page", () => {
  it("opens from the board with its sections and children, unfolds related issues, and leaves the board's chips as they were", async () => {
    await openProject();
    const chipsBefore = await blockerChips();
    expect(chipsBefore).toEqual([
      ["qi-1", ["qi-5"]],
      ["qi-6", ["qi-7"]],
    ]);

    await card("qi-1").click();
    await page.getByRole("heading", { name: "Release epic", level: 1 }).waitFor();
    expect(new URL(page.url()).searchParams.get("id")).toBe("qi-1");
    const article = page.locator("article");
    await expect(article.locator("[data-column-badge]").first().innerText()).resolves.toBe("Blocked");
    // The list's copy draws first; the long form (design, criteria, notes) follows from `qn show`.
    await article.getByRole("heading", { name: "Notes", level: 2 }).waitFor();
    const sections = await article
      .locator(":scope > [data-issue-details] > section > h2")
      .evaluateAll((headings) => headings.map((heading) => heading.textContent));
    expect(sections).toEqual(["Description", "Design", "Acceptance criteria", "Notes", "3 children"]);
    await expect(article.locator("strong", { hasText: "release" }).count()).resolves.toBe(1);
    await expect(page.getByTitle("Assignee: ada").count()).resolves.toBe(1);
    await expect(page.getByTitle("Owner: grace").count()).resolves.toBe(1);
    // The update time does not read as a date: shown as written.
    await expect(page.locator('[data-meta="updated"]').innerText()).resolves.toBe("not a date");

    const details = article.locator(":scope > [data-issue-details]");
    const children = details.locator("section").filter({ hasText: "3 children" });
    expect(await rowIds(children)).toEqual(["qi-2", "qi-4", "qi-3"]);

    // Unfold the blocked child, then the issue it depends on, in place.
    const child = related(children, "qi-2");
    await child.getByRole("button").first().click();
    const nested = child.locator("[data-issue-details]").first();
    await nested.getByRole("heading", { name: "Depends on" }).waitFor();
    const blocker = related(nested, "qi-5");
    await blocker.getByRole("button").first().click();
    await blocker.getByText("Work outside the epic.").waitFor();
    await expect(blocker.getByRole("button").first().getAttribute("aria-expanded")).resolves.toBe("true");
    await page.screenshot({ path: path.join(artifacts, "issue-page.png") });

    // Back on the board, every blocker chip is still there.
    await page.getByRole("link", { name: "issue-demo" }).click();
    await boardShown();
    expect(await blockerChips()).toEqual(chipsBefore);
  });

  it("opens a blocked card's page, shows what it depends on, and the board is unchanged after going back", async () => {
    await openProject();
    const chipsBefore = await blockerChips();
    await card("qi-6").click();
    await page.getByRole("heading", { name: "Waits on the parser", level: 1 }).waitFor();
    const dependsOn = page.locator("section").filter({ has: page.getByRole("heading", { name: "Depends on" }) });
    await dependsOn.waitFor();
    await expect(related(dependsOn, "qi-7").innerText()).resolves.toContain("Parser");

    await page.goBack();
    await until(() => new URL(page.url()).pathname === "/project", "the board");
    await boardShown();
    expect(await blockerChips()).toEqual(chipsBefore);
  });

  it("shows the back end's error for an issue that does not exist", async () => {
    const url = new URL("/issue", host.origin);
    url.searchParams.set("path", projectDir);
    url.searchParams.set("id", "qi-404");
    await page.goto(url.toString());
    const alert = page.getByRole("alert");
    await alert.waitFor();
    await expect(alert.innerText()).resolves.toContain("qi-404");
    await expect(page.getByRole("link", { name: "issue-demo" }).count()).resolves.toBe(1);
  });
});
