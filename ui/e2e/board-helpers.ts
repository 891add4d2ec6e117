// Helpers of the board's browser tests: the tracker double's store, waiting, and real pointer drags.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Locator, Page, Request } from "playwright-core";
import { WAIT_MS, startBrowser, startHost, until, type RunningBrowser, type RunningHost } from "./host";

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

/** `count` open tasks of one priority, `qd-1` to `qd-<count>`, titled "Card N": all land in Ready. */
export function openCards(count: number): DoubleIssue[] {
  return Array.from({ length: count }, (_, index) => ({
    id: `qd-${index + 1}`,
    title: `Card ${index + 1}`,
    status: "open",
    priority: 2,
    issue_type: "task",
  }));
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

// The calls each page has sent and not yet seen answered.
const callsInFlight = new WeakMap<Page, Set<Request>>();

function trackCalls(page: Page): void {
  const calls = new Set<Request>();
  callsInFlight.set(page, calls);
  const isCall = (request: Request) => new URL(request.url()).pathname === "/ipc";
  page.on("request", (request) => {
    if (isCall(request)) calls.add(request);
  });
  page.on("requestfinished", (request) => calls.delete(request));
  page.on("requestfailed", (request) => calls.delete(request));
}

/**
 * Waits until every call the page has sent was answered. A navigation abandons the calls still in
 * flight, so a test that leaves a page right after a drop waits here first, or the next page may
 * read the state from before the drop's writes.
 */
export async function callsAnswered(page: Page): Promise<void> {
  await until(() => (callsInFlight.get(page)?.size ?? 0) === 0, "the page's calls to be answered");
}

/** Opens the project page of `projectDir` on the host at `origin`, once the page's calls were answered. */
export async function gotoProjectPage(page: Page, origin: string, projectDir: string): Promise<void> {
  await callsAnswered(page);
  const url = new URL("/project", origin);
  url.searchParams.set("path", projectDir);
  await page.goto(url.toString());
}

/** The ids of the cards a column shows, top to bottom, within `scope` (a board). */
export function cardIds(scope: Locator | Page, column: string): Promise<(string | undefined)[]> {
  return scope
    .locator(`[data-column="${column}"] [data-card-id]`)
    .evaluateAll((nodes) => nodes.map((node) => (node as HTMLElement).dataset.cardId));
}

export interface BoardSession {
  devRoot: string;
  /** Each project's folder, by its name. */
  dirs: Record<string, string>;
  host: RunningHost;
  browser: RunningBrowser;
  page: Page;
  stop(): Promise<void>;
}

/**
 * A development root holding the given projects (name → the tracker double's issues, in the
 * registry's order), a host over it with the double on its PATH, and one browser page on the host.
 */
export async function startBoardSession(
  prefix: string,
  projects: Record<string, DoubleIssue[]>,
  viewport?: { width: number; height: number },
): Promise<BoardSession> {
  const devRoot = mkdtempSync(path.join(tmpdir(), prefix));
  const dirs: Record<string, string> = {};
  for (const [name, issues] of Object.entries(projects)) {
    dirs[name] = path.join(devRoot, name);
    makeProject(dirs[name], issues);
  }
  process.env.PATH = `${fixtures}:${process.env.PATH ?? ""}`;
  const state = { dev_root: devRoot, projects: Object.entries(dirs).map(([name, dir]) => ({ name, path: dir })) };
  const host = await startHost({ home: path.join(devRoot, "home"), dataFiles: { "state.json": JSON.stringify(state) } });
  let browser: RunningBrowser | undefined;
  let page: Page;
  try {
    browser = await startBrowser();
    page = await browser.context.newPage();
    trackCalls(page);
    if (viewport) await page.setViewportSize(viewport);
    page.setDefaultTimeout(WAIT_MS);
    await page.goto(host.url);
  } catch (error) {
    await browser?.close();
    await host.stop();
    rmSync(devRoot, { recursive: true, force: true });
    throw error;
  }
  const running = browser;
  return {
    devRoot,
    dirs,
    host,
    browser: running,
    page,
    async stop() {
      await running.close();
      await host.stop();
      rmSync(devRoot, { recursive: true, force: true });
    },
  };
}

/** The cards a column draws, top to bottom, each with its box as shown (moved cards where they show). */
export function cardBoxes(page: Page, column: string): Promise<{ id: string; top: number; bottom: number; height: number }[]> {
  return page.locator(`[data-column="${column}"] [data-card-id]`).evaluateAll((nodes) =>
    nodes.map((node) => {
      const rect = node.getBoundingClientRect();
      return { id: (node as HTMLElement).dataset.cardId ?? "", top: rect.top, bottom: rect.bottom, height: rect.height };
    }),
  );
}

/** A column body's scroll position and its greatest one. */
export function columnScroll(page: Page, column: string): Promise<{ top: number; max: number }> {
  return page.evaluate((key) => {
    const body = document.querySelector<HTMLElement>(`[data-column="${key}"]`)!;
    return { top: body.scrollTop, max: body.scrollHeight - body.clientHeight };
  }, column);
}

/** Waits until the page has drawn `count` more frames. */
export async function frames(page: Page, count: number): Promise<void> {
  await page.evaluate(
    (left) =>
      new Promise<void>((resolve) => {
        const step = (remaining: number) => (remaining <= 0 ? resolve() : requestAnimationFrame(() => step(remaining - 1)));
        step(left);
      }),
    count,
  );
}
