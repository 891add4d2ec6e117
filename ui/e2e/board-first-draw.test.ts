// The project page's first draw in a real browser: the cards come before the chat sheet, whose
// code (the composer's editor among it) is fetched only once the board is on screen, and the
// sheet is there afterwards, closed, ready to open.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { gotoProjectPage, openCards, startBoardSession, type BoardSession } from "./board-helpers";

let session: BoardSession;
let page: Page;

beforeAll(async () => {
  session = await startBoardSession("quarn-e2e-first-draw-", { cards: openCards(60) });
  page = session.page;
});

afterAll(async () => {
  await session?.stop();
});

describe("the project page's first draw", () => {
  it("draws the cards before it fetches the chat sheet's code, and then has the sheet closed", async () => {
    // In the page's own clock: when the first card was in the document, whether the sheet was,
    // and which scripts were asked for after that.
    await page.addInitScript(() => {
      const seen = new MutationObserver(() => {
        if (!document.querySelector("[data-card-id]")) return;
        seen.disconnect();
        const w = window as unknown as { __firstCard?: { at: number; sheet: boolean } };
        w.__firstCard = { at: performance.now(), sheet: document.querySelector("[data-agent-sheet]") !== null };
      });
      seen.observe(document, { childList: true, subtree: true });
    });
    await gotoProjectPage(page, session.host.origin, session.dirs.cards!);
    await page.locator('[data-agent-sheet="closed"]').waitFor({ state: "attached" });
    const { firstCard, laterScripts } = await page.evaluate(() => {
      const w = window as unknown as { __firstCard: { at: number; sheet: boolean } };
      const scripts = performance
        .getEntriesByType("resource")
        .filter((entry) => (entry as PerformanceResourceTiming).initiatorType === "script" || entry.name.endsWith(".js"));
      return {
        firstCard: w.__firstCard,
        laterScripts: scripts.filter((entry) => entry.startTime > w.__firstCard.at).map((entry) => entry.name),
      };
    });
    expect(firstCard.sheet).toBe(false);
    expect(laterScripts.length).toBeGreaterThan(0);
  });
});
