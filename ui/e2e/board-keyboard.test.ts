// The board as a new user tries it, in a real browser: the keyboard, and drags on a board whose
// columns are all open in a window too narrow to show them all.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { cardIds, gotoProjectPage, issueInStore, startBoardSession, type BoardSession, type DoubleIssue } from "./board-helpers";
import { until, type RunningHost } from "./host";

const issues: DoubleIssue[] = Array.from({ length: 8 }, (_, index) => ({
  id: `qd-${index + 1}`,
  title: `Card ${index + 1}`,
  status: index < 5 ? "open" : index < 7 ? "in_progress" : "closed",
  priority: (index % 3) + 1,
  issue_type: index % 2 === 0 ? "task" : "bug",
}));
issues[1]!.dependencies = [{ depends_on_id: "qd-3", type: "blocks" }];

let projectDir: string;
let host: RunningHost;
let session: BoardSession;
let page: Page;

async function open() {
  await gotoProjectPage(page, host.origin, projectDir);
  await page.getByRole("heading", { name: "keys-demo", level: 1 }).waitFor();
  await page.locator('[data-column="ready"] [data-card-id]').first().waitFor();
}

beforeAll(async () => {
  session = await startBoardSession("quarn-e2e-keys-", { "keys-demo": issues }, { width: 1280, height: 800 });
  ({ host, page } = session);
  projectDir = session.dirs["keys-demo"]!;
});

afterAll(async () => {
  await session?.stop();
});

/** Presses Tab until the focus is on an element matching the test, at most `limit` times. */
async function tabTo(test: string, limit = 40): Promise<void> {
  for (let press = 0; press < limit; press++) {
    await page.keyboard.press("Tab");
    if (await page.evaluate((selector) => document.activeElement?.matches(selector) ?? false, test)) return;
  }
  throw new Error(`Tab never reached ${test}`);
}

describe("the board with the keyboard", () => {
  it("Tab reaches a card and Enter opens its issue; Space does the same on a blocked card", async () => {
    await open();
    await tabTo('[data-column="ready"] [data-card-id]');
    const id = await page.evaluate(() => (document.activeElement as HTMLElement).dataset.cardId);
    await page.keyboard.press("Enter");
    await until(() => new URL(page.url()).pathname === "/issue", "the issue page");
    expect(new URL(page.url()).searchParams.get("id")).toBe(id);

    await open();
    await page.locator('[data-strip="blocked"]').click();
    await tabTo('[data-column="blocked"] [data-card-id]');
    await page.keyboard.press(" ");
    await until(() => new URL(page.url()).pathname === "/issue", "the blocked card's issue page");
    expect(new URL(page.url()).searchParams.get("id")).toBe("qd-2");
  });

  it("the filter menu moves with the arrow keys and gives the focus back on Escape", async () => {
    await open();
    await page.getByRole("button", { name: "Filter" }).click();
    const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim());
    await until(async () => (await focused()) === "P1P1", "the first item to take the focus");
    await page.keyboard.press("ArrowDown");
    expect(await focused()).toBe("P2P2");
    await page.keyboard.press("End");
    expect(await focused()).toBe("Task");
    await page.keyboard.press("ArrowDown");
    expect(await focused()).toBe("P1P1");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("Enter");
    await expect(page.getByRole("menuitemcheckbox", { name: "Task" }).getAttribute("aria-checked")).resolves.toBe("true");
    await page.keyboard.press("Escape");
    await expect(page.getByRole("menu").count()).resolves.toBe(0);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-haspopup"))).toBe("menu");
  });
});

describe("every column open at 1280 pixels", () => {
  it("a drag to the visible middle of In Progress lands there, with no close dialog", async () => {
    await page.goto(host.origin + "/");
    await page.evaluate(() =>
      localStorage.setItem(
        "quarn.board.collapsed",
        JSON.stringify({ inbox: false, blocked: false, ready: false, in_progress: false, done: false }),
      ),
    );
    await open();
    const row = (await page.locator("[data-board-root]").boundingBox())!;
    const column = (await page.locator('[data-column="in_progress"]').boundingBox())!;
    // The row is narrower than its five columns: In Progress is only partly in view.
    const left = Math.max(column.x, row.x);
    const right = Math.min(column.x + column.width, row.x + row.width);
    expect(right - left).toBeGreaterThan(40);
    expect(right - left).toBeLessThan(column.width);
    const target = { x: (left + right) / 2, y: column.y + column.height / 2 };
    // Held there a while: a wide auto-scroll band would slide Done under the pointer meanwhile.
    const start = (await page.locator('[data-card-id="qd-1"]').boundingBox())!;
    await page.mouse.move(start.x + start.width / 2, start.y + start.height / 2);
    await page.mouse.down();
    await page.mouse.move(start.x + start.width / 2 + 10, start.y + start.height / 2 + 4, { steps: 4 });
    await page.mouse.move(target.x, target.y, { steps: 20 });
    for (let frame = 0; frame < 30; frame++) await page.mouse.move(target.x, target.y + (frame % 2));
    await page.mouse.up();
    await until(() => issueInStore(projectDir, "qd-1").status === "in_progress", "the double to hold qd-1 in progress");
    await expect(page.getByRole("dialog").count()).resolves.toBe(0);
    expect(await cardIds(page, "in_progress")).toContain("qd-1");
    expect(await cardIds(page, "done")).not.toContain("qd-1");
  });

  it("every column header has the same height, its label in the heading font", async () => {
    await open();
    const headers = await page.locator("[data-board-root] section > header").evaluateAll((nodes) =>
      nodes.map((node) => ({
        height: node.getBoundingClientRect().height,
        font: getComputedStyle(node.querySelector("h3")!).fontFamily,
      })),
    );
    expect(headers).toHaveLength(5);
    expect(new Set(headers.map((header) => header.height)).size).toBe(1);
    for (const header of headers) expect(header.font).toMatch(/^"?Merriweather/);
  });
});
