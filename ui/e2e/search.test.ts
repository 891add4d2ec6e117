// The search and command palette in a real browser against the real back end: the tracker double
// as `qn`, and the tiny embedding model of the test fixtures served by a model hub on loopback, so
// that search by meaning runs through the real model holder, index and command.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ipc, startBrowser, startHost, until, WAIT_MS, type RunningBrowser, type RunningHost } from "./host";

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.resolve(here, "../../tests/fixtures");

interface DoubleIssue {
  id: string;
  title: string;
  status: string;
  priority: number;
  issue_type: string;
  description?: string;
}

const issue = (id: string, title: string, description?: string, status = "open"): DoubleIssue => ({
  id,
  title,
  status,
  priority: 2,
  issue_type: "task",
  ...(description === undefined ? {} : { description }),
});

const alphaIssues = [
  issue("qa-1", "Login page crashes", "The login button does nothing"),
  issue("qa-2", "Board drag and drop"),
  issue("qa-3", "Export issues to CSV"),
  issue("qa-4", "Übersicht lädt langsam", "Seite braucht zehn Sekunden"),
  issue("qa-5", "Fix the old importer", undefined, "closed"),
];
const betaIssues = [issue("qb-1", "Fehler beim Öffnen"), issue("qb-2", "Archive old sessions")];

let root: string;
let alphaDir: string;
let betaDir: string;
let modelDir: string;
let hub: http.Server;
const hubRequests: string[] = [];
let host: RunningHost;
let browser: RunningBrowser;
let page: Page;

/** Builds the tiny model and tokenizer with the fixture scripts (a few seconds). */
function makeTinyModel(dir: string) {
  mkdirSync(dir, { recursive: true });
  execFileSync("/usr/bin/python3", [
    path.join(fixtures, "make_tiny_model.py"),
    "--out",
    path.join(dir, "model.onnx"),
    "--vocab",
    "1000",
  ]);
  execFileSync("/usr/bin/python3", [
    path.join(fixtures, "make_tiny_tokenizer.py"),
    "--prefix",
    path.join(dir, "tokenizer"),
    "--vocab",
    "300",
  ]);
}

/** A model hub that serves the tiny model at the paths the hub client asks for. */
function startHub(dir: string): Promise<http.Server> {
  const files: Record<string, string> = {
    "onnx/model.onnx": path.join(dir, "model.onnx"),
    "sentencepiece.bpe.model": path.join(dir, "tokenizer.model"),
  };
  const server = http.createServer((request, response) => {
    const url = request.url ?? "";
    hubRequests.push(url);
    const match = /^\/intfloat\/multilingual-e5-small\/resolve\/[0-9a-f]{40}\/(.+)$/.exec(url);
    const file = match ? files[match[1]!] : undefined;
    if (request.method !== "GET" || !file) {
      response.writeHead(404).end();
      return;
    }
    const body = readFileSync(file);
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length }).end(body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function cache(issues: DoubleIssue[]) {
  return { fetched_at: "2024-05-01T10:00:00Z", issues, blocked_ids: [], order: null, archived_ids: [] };
}

function seedProject(dir: string, prefix: string, issues: DoubleIssue[]) {
  mkdirSync(path.join(dir, ".quarn"), { recursive: true });
  writeFileSync(path.join(dir, ".quarn", "double-issues.json"), JSON.stringify({ prefix, next: 10, issues }));
}

const palette = (): Locator => page.getByRole("dialog", { name: "Command palette" });
const input = (): Locator => palette().getByRole("combobox");
const rows = (): Locator => palette().locator("[data-issue-id]");
const rowIds = () => rows().evaluateAll((nodes) => nodes.map((node) => (node as HTMLElement).dataset.issueId));

async function openPalette() {
  // The header is drawn once the page has started; the shortcut is bound from then on.
  await page.getByRole("button", { name: /^Search \/ navigation/ }).waitFor();
  await page.keyboard.press("Control+KeyK");
  await input().waitFor();
  await until(() => input().evaluate((node) => node === document.activeElement), "the palette's field to take the focus");
}

beforeAll(async () => {
  root = mkdtempSync(path.join(tmpdir(), "quarn-e2e-search-"));
  alphaDir = path.join(root, "dev", "alpha");
  betaDir = path.join(root, "dev", "beta");
  modelDir = path.join(root, "model");
  seedProject(alphaDir, "qa", alphaIssues);
  seedProject(betaDir, "qb", betaIssues);
  makeTinyModel(modelDir);
  hub = await startHub(modelDir);
  process.env.PATH = `${fixtures}:${process.env.PATH ?? ""}`;
  const state = {
    dev_root: path.join(root, "dev"),
    projects: [
      { name: "alpha", path: alphaDir },
      { name: "beta", path: betaDir },
    ],
    ignored: [],
    issues: { [alphaDir]: cache(alphaIssues), [betaDir]: cache(betaIssues) },
  };
  host = await startHost({
    dataFiles: { "state.json": JSON.stringify(state) },
    modelHub: `http://127.0.0.1:${(hub.address() as AddressInfo).port}`,
  });
  browser = await startBrowser();
  page = await browser.context.newPage();
  page.setDefaultTimeout(WAIT_MS);
  await page.goto(host.url);
  await page.getByRole("heading", { name: "Projects" }).waitFor();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await new Promise<void>((resolve) => (hub ? hub.close(() => resolve()) : resolve()));
  rmSync(root, { recursive: true, force: true });
});

describe("the command palette", () => {
  it("opens with Ctrl+K on every page and closes with Escape", async () => {
    const pages = [
      "/",
      `/project?path=${encodeURIComponent(alphaDir)}`,
      `/issue?path=${encodeURIComponent(alphaDir)}&id=qa-2`,
      `/archive?path=${encodeURIComponent(alphaDir)}`,
    ];
    for (const address of pages) {
      await page.goto(`${host.origin}${address}`);
      await page.locator("main").first().waitFor();
      await openPalette();
      // With an empty query it lists the navigation alone: Home and every project.
      const options = await palette().getByRole("option").allInnerTexts();
      expect(options.map((text) => text.split("\n")[0])).toEqual(["Return to Home", "Open alpha", "Open beta"]);
      await page.keyboard.press("Escape");
      await palette().waitFor({ state: "detached" });
    }
  });

  it("shows the first key's results while the opening animation runs, the panel outside the backdrop's fade", async () => {
    await page.goto(`${host.origin}/`);
    await page.getByRole("heading", { name: "Projects" }).waitFor();
    // The page's animations slowed fifty times: the opening lasts seconds, whatever the machine's load.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Animation.enable");
    await cdp.send("Animation.setPlaybackRate", { playbackRate: 0.02 });
    try {
      await openPalette();
      await page.keyboard.press("l");
      await until(async () => (await rowIds()).includes("qa-1"), "the first key's hits");
      const seen = await palette().evaluate((dialog) => {
        const running = (element: Element) => element.getAnimations().some((animation) => animation.playState === "running");
        const ancestorsAnimated: string[] = [];
        for (let at = dialog.parentElement; at; at = at.parentElement) if (running(at)) ancestorsAnimated.push(at.className);
        const list = dialog.querySelector("[cmdk-list]")!.getBoundingClientRect();
        const first = dialog.querySelector("[data-issue-id]")!.getBoundingClientRect();
        return {
          panelAnimating: running(dialog),
          backdropAnimating: [...document.querySelectorAll("[data-palette-backdrop]")].some(running),
          ancestorsAnimated,
          firstRowInView: first.height > 0 && first.top >= list.top && first.bottom <= list.bottom,
        };
      });
      expect(seen).toEqual({ panelAnimating: true, backdropAnimating: true, ancestorsAnimated: [], firstRowInView: true });
    } finally {
      await cdp.send("Animation.setPlaybackRate", { playbackRate: 1 });
      await cdp.detach();
    }
    await page.keyboard.press("Escape");
    await palette().waitFor({ state: "detached" });
  });

  it("lays out the first key's rows in view in the keystroke's own frame, not once they are found on screen", async () => {
    await page.goto(`${host.origin}/`);
    await page.getByRole("heading", { name: "Projects" }).waitFor();
    await openPalette();
    // A row that skips its contents until the browser finds it on screen tells when it is found:
    // that second pass would come within the frame that first shows the row.
    await page.evaluate(() => {
      const found: string[] = [];
      (window as unknown as { foundOnScreen: string[] }).foundOnScreen = found;
      document.addEventListener(
        "contentvisibilityautostatechange",
        (event) => {
          const target = event.target as HTMLElement;
          if (!(event as Event & { skipped: boolean }).skipped && target.closest("[role=dialog]"))
            found.push(target.dataset.issueId ?? "");
        },
        true,
      );
    });
    await page.keyboard.press("o");
    await until(async () => (await rowIds()).length > 1, "the first key's hits");
    // Two frames later the browser has settled every row's state.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const inView = await palette().evaluate((dialog) => {
      const list = dialog.querySelector("[cmdk-list]")!.getBoundingClientRect();
      return [...dialog.querySelectorAll<HTMLElement>("[data-issue-id]")]
        .filter((row) => row.getBoundingClientRect().top < list.bottom)
        .map((row) => row.dataset.issueId);
    });
    expect(inView.length).toBeGreaterThan(1);
    const found = await page.evaluate(() => (window as unknown as { foundOnScreen: string[] }).foundOnScreen);
    expect(found.filter((id) => inView.includes(id))).toEqual([]);
    await page.keyboard.press("Escape");
    await palette().waitFor({ state: "detached" });
  });

  it("finds an issue by its words at once, and one by meaning after the pause", async () => {
    await page.goto(`${host.origin}/`);
    await openPalette();
    await input().pressSequentially("login");
    await until(async () => (await rowIds()).includes("qa-1"), "the lexical hit");
    await expect(rows().first().locator("mark").innerText()).resolves.toBe("Login");
    await expect(rows().first().innerText()).resolves.toContain("alpha");

    // No issue holds both words, so the list starts empty; once the query has been still, the
    // back end's ranking by meaning fills it, in the back end's order.
    await input().fill("");
    await input().pressSequentially("langsame Seiten");
    await palette().getByText("No matches.", { exact: true }).waitFor();
    await until(async () => (await rowIds()).length > 0, "the hits by meaning");
    const expected = await ipc(host, "semantic_search", { query: "langsame Seiten", topK: 50, projectFilter: null });
    expect(expected.ok).toBe(true);
    const semanticIds = (expected.value as { id: string }[]).map((hit) => hit.id);
    expect(semanticIds).toHaveLength(alphaIssues.length + betaIssues.length);
    expect(await rowIds()).toEqual(semanticIds);
    expect(hubRequests.some((url) => url.endsWith("/onnx/model.onnx"))).toBe(true);

    // Enter opens the highlighted (first) result.
    await page.keyboard.press("Enter");
    await palette().waitFor({ state: "detached" });
    await until(() => new URL(page.url()).pathname === "/issue", "the issue page");
    const url = new URL(page.url());
    expect(url.searchParams.get("id")).toBe(semanticIds[0]);
    expect(url.searchParams.get("path")).toBe(semanticIds[0]!.startsWith("qa-") ? alphaDir : betaDir);
  });

  it("searches the current project on its pages and widens to all with Ctrl+Shift+A", async () => {
    await page.goto(`${host.origin}/project?path=${encodeURIComponent(alphaDir)}`);
    await page.locator("main").first().waitFor();
    await openPalette();
    await input().pressSequentially("old");
    await palette().getByText("Issues · alpha", { exact: true }).waitFor();
    // The lexical hit, then alpha's other issues by meaning; never another project's.
    await until(async () => (await rowIds()).length === alphaIssues.length, "alpha's issues");
    const scoped = await rowIds();
    expect(scoped[0]).toBe("qa-5");
    expect(scoped.every((id) => id!.startsWith("qa-"))).toBe(true);
    await expect(rows().first().innerText()).resolves.not.toContain("alpha");

    await page.keyboard.press("Control+Shift+KeyA");
    await palette().getByText("Issues", { exact: true }).waitFor();
    await until(async () => (await rowIds()).length === alphaIssues.length + betaIssues.length, "every project's issues");
    await expect(
      palette()
        .getByRole("button", { name: /Search this project only/ })
        .getAttribute("aria-pressed"),
    ).resolves.toBe("true");
    const ids = await rowIds();
    expect(ids.slice(0, 2).sort()).toEqual(["qa-5", "qb-2"]);
    // Down to the second result and Enter.
    await page.keyboard.press("ArrowDown");
    const highlighted = await palette().locator('[aria-selected="true"]').getAttribute("data-issue-id");
    expect(highlighted).toBe(ids[1]);
    await page.keyboard.press("Enter");
    await until(() => new URL(page.url()).searchParams.get("id") === ids[1], "the chosen issue's page");
  });

  it("Escape closes only the palette when a dialog lies under it, keeping the dialog's text", async () => {
    await page.goto(`${host.origin}/project?path=${encodeURIComponent(alphaDir)}`);
    const card = page.locator('[data-card-id="qa-2"]');
    await card.waitFor();
    const from = (await card.boundingBox())!;
    const done = (await page.locator('[data-strip="done"]').boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2 + 10, from.y + from.height / 2 + 4, { steps: 4 });
    await page.mouse.move(done.x + done.width / 2, done.y + done.height / 2, { steps: 20 });
    await page.mouse.move(done.x + done.width / 2, done.y + done.height / 2 + 1, { steps: 2 });
    await page.mouse.up();
    const dialog = page.getByRole("dialog", { name: "Close issue" });
    await dialog.waitFor();
    await dialog.getByRole("textbox").fill("duplicate of the other one");

    // Ctrl+K works from the dialog's text field too; Escape then closes the palette alone.
    await openPalette();
    await input().pressSequentially("board");
    await page.keyboard.press("Escape");
    await palette().waitFor({ state: "detached" });
    await expect(dialog.isVisible()).resolves.toBe(true);
    await expect(dialog.getByRole("textbox").inputValue()).resolves.toBe("duplicate of the other one");
    await until(
      () => dialog.getByRole("textbox").evaluate((node) => node === document.activeElement),
      "the focus back in the dialog's field",
    );

    // The next Escape belongs to the dialog.
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });
});
