// A long column in a real browser: a card dragged to the column's lower edge and held there still
// scrolls the column all the way to its end, wherever between the cards the pointer comes to rest,
// and dropping it there puts it last.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  cardIds,
  centreOf,
  columnScroll,
  gotoProjectPage,
  openCards,
  startBoardSession,
  type BoardSession,
} from "./board-helpers";
import { until, type RunningHost } from "./host";

// Enough open issues for Ready to draw only the cards near its visible part.
const issues = openCards(120);

let projectDir: string;
let host: RunningHost;
let session: BoardSession;
let page: Page;

beforeAll(async () => {
  session = await startBoardSession("quarn-e2e-scroll-", { "long-column": issues }, { width: 1280, height: 800 });
  ({ host, page } = session);
  projectDir = session.dirs["long-column"]!;
});

afterAll(async () => {
  await session?.stop();
});

describe("dragging to the end of a long column", () => {
  it("scrolls to the column's end with the pointer held still at its lower edge, and drops the card last", async () => {
    await gotoProjectPage(page, host.origin, projectDir);
    const first = page.locator('[data-column="ready"] [data-card-id]').first();
    await first.waitFor();
    const id = await first.getAttribute("data-card-id");
    const body = (await centreOf(page.locator('[data-column="ready"]'))).box;
    const start = await centreOf(first);
    const edge = body.y + body.height - 6;

    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.mouse.move(start.x + 4, start.y + 10, { steps: 4 });
    await page.mouse.move(start.x, edge, { steps: 20 });
    // No further pointer moves: the column has to get to its end by itself.
    await until(
      async () => {
        const { top, max } = await columnScroll(page, "ready");
        return max > 0 && top >= max - 1;
      },
      "the column scrolled to its end",
      40_000,
    );
    await page.mouse.up();

    await until(async () => (await cardIds(page, "ready")).at(-1) === id, "the card dropped last in Ready");
    expect((await cardIds(page, "ready")).at(-1)).toBe(id);
  }, 60_000);
});
