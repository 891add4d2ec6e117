// The home page's first draw in a real browser: with more projects than the window can show, the
// frame that first shows cards fills the window with them, and every project is listed after it.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { WAIT_MS, startBrowser, startHost, type RunningBrowser, type RunningHost } from "./host";

const PROJECTS = 40;

let home: string;
let host: RunningHost;
let browser: RunningBrowser;
let page: Page;
const names = Array.from({ length: PROJECTS }, (_, n) => `project-${String(n).padStart(2, "0")}`);

beforeAll(async () => {
  home = mkdtempSync(path.join(tmpdir(), "quarn-e2e-home-first-draw-"));
  const devRoot = path.join(home, "dev");
  for (const name of names) mkdirSync(path.join(devRoot, name, ".quarn"), { recursive: true });
  const state = { dev_root: devRoot, projects: names.map((name) => ({ name, path: path.join(devRoot, name) })), ignored: [] };
  host = await startHost({ home, dataFiles: { "state.json": JSON.stringify(state) } });
  browser = await startBrowser();
  page = await browser.context.newPage();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

describe("the home page's first draw", () => {
  it.each([
    [1000, 720],
    [1000, 1400],
  ])("fills a %i x %i window with cards in its first frame, and lists every project after it", async (width, height) => {
    await page.setViewportSize({ width, height });
    // In the frame that first shows a card: how many cards there are, where the last one ends.
    await page.addInitScript(() => {
      const seen = new MutationObserver(() => {
        if (!document.querySelector("main[data-page=home] li a")) return;
        seen.disconnect();
        requestAnimationFrame(() => {
          const links = [...document.querySelectorAll("main[data-page=home] li a")];
          const w = window as unknown as { __firstFrame?: { cards: number; lastBottom: number } };
          w.__firstFrame = { cards: links.length, lastBottom: links[links.length - 1]!.getBoundingClientRect().bottom };
        });
      });
      seen.observe(document, { childList: true, subtree: true });
    });
    await page.goto(host.url);
    await expect.poll(() => page.locator("main[data-page=home] li a").count(), { timeout: WAIT_MS }).toBe(PROJECTS);
    const first = await page.evaluate(
      () => (window as unknown as { __firstFrame: { cards: number; lastBottom: number } }).__firstFrame,
    );
    expect(first.cards).toBeLessThan(PROJECTS);
    expect(first.lastBottom).toBeGreaterThanOrEqual(height);
    const listed = await page
      .locator("main[data-page=home] li a")
      .evaluateAll((links) => links.map((link) => link.querySelector("span span")?.textContent ?? ""));
    expect(listed).toEqual(names);
  });
});
