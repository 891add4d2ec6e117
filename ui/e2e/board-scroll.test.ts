// A long column in a real browser: a card dragged to the column's lower edge and held there still
// scrolls the column all the way to its end, wherever between the cards the pointer comes to rest,
// and dropping it there puts it last.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { cardIds, centreOf, fixtures, makeProject, until, type DoubleIssue } from "./board-helpers";
import { startBrowser, startHost, type RunningBrowser, type RunningHost } from "./host";

// Enough open issues for Ready to draw only the cards near its visible part.
const issues: DoubleIssue[] = Array.from({ length: 120 }, (_, index) => ({
  id: `qd-${index + 1}`,
  title: `Card ${index + 1}`,
  status: "open",
  priority: 2,
  issue_type: "task",
}));

let devRoot: string;
let projectDir: string;
let host: RunningHost;
let browser: RunningBrowser;
let page: Page;

const readyScroll = () =>
  page.evaluate(() => {
    const body = document.querySelector<HTMLElement>('[data-column="ready"]')!;
    return { top: body.scrollTop, max: body.scrollHeight - body.clientHeight };
  });

beforeAll(async () => {
  devRoot = mkdtempSync(path.join(tmpdir(), "quarn-e2e-scroll-"));
  projectDir = path.join(devRoot, "long-column");
  makeProject(projectDir, issues);
  process.env.PATH = `${fixtures}:${process.env.PATH ?? ""}`;
  const state = { dev_root: devRoot, projects: [{ name: "long-column", path: projectDir }] };
  host = await startHost({ home: path.join(devRoot, "home"), dataFiles: { "state.json": JSON.stringify(state) } });
  browser = await startBrowser();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  page.setDefaultTimeout(8000);
  await page.goto(host.url);
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  rmSync(devRoot, { recursive: true, force: true });
});

describe("dragging to the end of a long column", () => {
  it("scrolls to the column's end with the pointer held still at its lower edge, and drops the card last", async () => {
    const url = new URL("/project", host.origin);
    url.searchParams.set("path", projectDir);
    await page.goto(url.toString());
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
    await until(async () => {
      const { top, max } = await readyScroll();
      return max > 0 && top >= max - 1;
    }, "the column scrolled to its end", 40_000);
    await page.mouse.up();

    await until(async () => (await cardIds(page, "ready")).at(-1) === id, "the card dropped last in Ready");
    expect((await cardIds(page, "ready")).at(-1)).toBe(id);
  }, 60_000);
});
