// Where a dragged card lands on a long column in a real browser: among the cards the column drew
// only after it scrolled, while it auto-scrolls, and in Inbox opened under the dragged card.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  cardBoxes,
  cardIds,
  centreOf,
  columnScroll,
  frames,
  gotoProjectPage,
  issueInStore,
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
  session = await startBoardSession("quarn-e2e-drop-", { "drop-demo": issues }, { width: 1280, height: 800 });
  ({ host, page } = session);
  projectDir = session.dirs["drop-demo"]!;
});

afterAll(async () => {
  await session?.stop();
});

async function open() {
  await gotoProjectPage(page, host.origin, projectDir);
  await page.locator('[data-column="ready"] [data-card-id]').first().waitFor();
}

const bodyBox = async (column: string) => (await centreOf(page.locator(`[data-column="${column}"]`))).box;

/** Presses on a card and carries it past the drag threshold; returns its id and centre. */
async function pickUp(column: string, index = 0) {
  const card = page.locator(`[data-column="${column}"] [data-card-id]`).nth(index);
  const id = (await card.getAttribute("data-card-id"))!;
  const start = await centreOf(card);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(start.x + 4, start.y + 10, { steps: 4 });
  return { id, x: start.x, y: start.y };
}

/** Carries the picked card to the column's lower edge and holds it there until the column scrolled `by`. */
async function autoScrollReady(x: number, by: number) {
  const body = await bodyBox("ready");
  const edge = body.y + body.height - 6;
  await page.mouse.move(x, edge, { steps: 20 });
  await until(async () => (await columnScroll(page, "ready")).top > by, "the column to scroll by itself", 40_000);
  return edge;
}

/** The cards shown just above and just below height y, the dragged one left out. */
async function neighboursAt(column: string, draggedId: string, y: number) {
  const cards = (await cardBoxes(page, column)).filter((card) => card.id !== draggedId);
  const mid = (card: { top: number; height: number }) => card.top + card.height / 2;
  const below = cards.find((card) => mid(card) > y);
  const above = cards.filter((card) => mid(card) <= y).at(-1);
  return { above: above?.id, below: below?.id };
}

describe("dropping a card on a long column", () => {
  it("among the cards drawn after the column scrolled, it lands between the cards shown above and below the pointer", async () => {
    await open();
    const drawnAtFirst = await cardIds(page, "ready");
    const { id, x } = await pickUp("ready");
    await autoScrollReady(x, 2500);
    // Out of the edge band the column stops; the card is carried to the middle of the view.
    const body = await bodyBox("ready");
    const y = body.y + body.height / 2;
    await page.mouse.move(x, y, { steps: 10 });
    let scrolled = -1;
    await until(async () => {
      const { top } = await columnScroll(page, "ready");
      await frames(page, 5);
      const steady = top === scrolled;
      scrolled = top;
      return steady;
    }, "the column to stop scrolling");
    await page.mouse.move(x, y + 1);
    await frames(page, 5);
    const { above, below } = await neighboursAt("ready", id, y + 1);
    expect(above).toBeDefined();
    expect(below).toBeDefined();
    expect(drawnAtFirst).not.toContain(below);
    await page.mouse.up();

    await until(async () => {
      const ids = await cardIds(page, "ready");
      return ids.indexOf(id) === ids.indexOf(above) + 1;
    }, "the card to land between its neighbours");
    const ids = await cardIds(page, "ready");
    expect(ids.slice(ids.indexOf(id) - 1, ids.indexOf(id) + 2)).toEqual([above, id, below]);
  }, 60_000);

  it("released while the column auto-scrolls, it lands where the pointer is, not at the column's end", async () => {
    await open();
    const { id, x } = await pickUp("ready");
    const edge = await autoScrollReady(x, 2500);
    await page.mouse.up();

    // The cards scroll past the pointer at many pixels a frame: the card lands within a few card
    // heights of the pointer. Read once it is at rest (a card may slide into its place).
    let card: { top: number; height: number } | undefined;
    await until(async () => {
      const before = (await cardBoxes(page, "ready")).find((entry) => entry.id === id);
      await frames(page, 5);
      card = (await cardBoxes(page, "ready")).find((entry) => entry.id === id);
      return before !== undefined && card !== undefined && before.top === card.top;
    }, "the card to come to rest in Ready");
    expect(Math.abs(card!.top + card!.height / 2 - edge)).toBeLessThan(4 * card!.height);
    const { top, max } = await columnScroll(page, "ready");
    expect(top).toBeLessThan(max);
    expect((await cardIds(page, "ready")).at(-1)).not.toBe(id);
  }, 60_000);
});

describe("dropping a card on Inbox opened under it", () => {
  /** Carries the picked card onto Inbox's strip until Inbox opens, then into its body's right part. */
  async function intoInbox(to: (inbox: { x: number; y: number; width: number; height: number }) => number) {
    const strip = await centreOf(page.locator('[data-strip="inbox"]'));
    await page.mouse.move(strip.x, strip.y, { steps: 20 });
    await page.locator('[data-column="inbox"]').waitFor();
    const inbox = await bodyBox("inbox");
    // Past the strip's width: the pointer column has to know the open Inbox's box.
    const x = inbox.x + inbox.width - 30;
    expect(x).toBeGreaterThan(strip.box.x + strip.box.width + 100);
    await page.mouse.move(x, to(inbox), { steps: 10 });
    await frames(page, 5);
    expect(await page.locator('[data-column="inbox"]').count()).toBe(1);
    return x;
  }

  it("lands in Inbox wherever in it the pointer is, and before the card under the pointer", async () => {
    await open();
    const first = await pickUp("ready");
    await intoInbox((inbox) => inbox.y + inbox.height / 2);
    await page.mouse.up();
    await until(async () => (await cardIds(page, "inbox")).includes(first.id), "the first card in Inbox");
    expect(await cardIds(page, "ready")).not.toContain(first.id);
    expect(issueInStore(projectDir, first.id).status).toBe("open");

    // Inbox closes again once the drop is done; the next card opens it with the first card in it.
    await page.locator('[data-strip="inbox"]').waitFor();
    const second = await pickUp("ready");
    const firstBox = async () => (await cardBoxes(page, "inbox")).find((card) => card.id === first.id)!;
    const x = await intoInbox((inbox) => inbox.y + inbox.height / 2);
    const target = await firstBox();
    await page.mouse.move(x, target.top + target.height / 4, { steps: 4 });
    await frames(page, 5);
    await page.mouse.up();
    await until(async () => (await cardIds(page, "inbox")).length === 2, "both cards in Inbox");
    expect(await cardIds(page, "inbox")).toEqual([second.id, first.id]);
  }, 60_000);
});
