// Helpers of the board's browser tests: the tracker double's store, waiting, and real pointer drags.
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Locator, Page } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const fixtures = path.resolve(here, "../../tests/fixtures");

export interface DoubleIssue {
  id: string;
  title: string;
  status: string;
  priority: number;
  issue_type: string;
  parent?: string;
  dependencies?: { depends_on_id: string; type: string }[];
}

/** A project directory with the tracker double's store holding these issues. */
export function makeProject(dir: string, issues: DoubleIssue[]): void {
  mkdirSync(path.join(dir, ".quarn"), { recursive: true });
  writeFileSync(storeOf(dir), JSON.stringify({ prefix: "qd", next: issues.length + 1, issues }));
}

const storeOf = (dir: string) => path.join(dir, ".quarn", "double-issues.json");

export function issueInStore(dir: string, id: string): DoubleIssue {
  const issues: DoubleIssue[] = JSON.parse(readFileSync(storeOf(dir), "utf8")).issues;
  return issues.find((issue) => issue.id === id)!;
}

export async function until(check: () => boolean | Promise<boolean>, what: string, timeoutMs = 10_000) {
  const start = Date.now();
  while (!(await check())) {
    if (Date.now() - start > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

export async function centreOf(locator: Locator) {
  const box = await locator.boundingBox();
  if (!box) throw new Error("element has no box");
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
}

/** A real pointer drag: press, move in steps past the 5 px threshold, release. */
export async function drag(page: Page, from: Locator, to: { x: number; y: number }) {
  const start = await centreOf(from);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(start.x + 10, start.y + 4, { steps: 4 });
  await page.mouse.move(to.x, to.y, { steps: 20 });
  await page.mouse.move(to.x, to.y + 1, { steps: 2 });
  await page.mouse.up();
}

/** The ids of the cards a column shows, top to bottom, within `scope` (a board). */
export function cardIds(scope: Locator | Page, column: string): Promise<(string | undefined)[]> {
  return scope
    .locator(`[data-column="${column}"] [data-card-id]`)
    .evaluateAll((nodes) => nodes.map((node) => (node as HTMLElement).dataset.cardId));
}
