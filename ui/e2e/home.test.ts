// The home page in chromium against the real back end: a new user chooses a development folder
// through the picker queue, works with the project list, and finds it again after a restart.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { WAIT_MS, rawRequest, startBrowser, startHost, type RunningBrowser, type RunningHost } from "./host";

const artifacts = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../test-artifacts");

let home: string;
let devRoot: string;
let host: RunningHost;
let browser: RunningBrowser;
let page: Page;
let commands: string[] = [];

/** A directory that the scan takes for a project: it holds a .quarn directory. */
function makeProject(relative: string) {
  mkdirSync(path.join(devRoot, relative, ".quarn"), { recursive: true });
}

function makeTree() {
  for (const project of ["zeta", "Alpha", "apps/beta", "apps/tools/Gamma"]) makeProject(project);
  // None of these is found: skipped directory names, hidden directories, below a package.json,
  // inside another project, and a .quarn that is a plain file.
  for (const hidden of ["node_modules/lib", ".cache/old", "web/sub", "zeta/inner"]) makeProject(hidden);
  writeFileSync(path.join(devRoot, "web", "package.json"), "{}");
  mkdirSync(path.join(devRoot, "notes"));
  writeFileSync(path.join(devRoot, "notes", ".quarn"), "");
}

async function openPage(running: RunningHost): Promise<Page> {
  const opened = await browser.context.newPage();
  await opened.setViewportSize({ width: 1000, height: 720 });
  opened.on("request", (request) => {
    if (new URL(request.url()).pathname !== "/ipc") return;
    const body = JSON.parse(request.postData() ?? "{}") as { cmd?: string };
    if (body.cmd) commands.push(body.cmd);
  });
  await opened.goto(running.url);
  return opened;
}

async function queuePicker(running: RunningHost, answer: { path: string } | { cancel: true }) {
  const response = await rawRequest(running, {
    method: "POST",
    path: "/test/picker",
    headers: { "X-Token": running.token, "Content-Type": "application/json" },
    body: JSON.stringify(answer),
  });
  expect(response.status).toBe(204);
}

/** The project cards: links to the board, named by the project's name and path. */
function cards(): Locator {
  return page.getByRole("main").getByRole("link");
}

async function cardNames(): Promise<string[]> {
  return cards().evaluateAll((links) => links.map((link) => link.querySelector("span span")?.textContent ?? ""));
}

async function expectCards(names: string[]) {
  await expect.poll(cardNames, { timeout: WAIT_MS }).toEqual(names);
}

function card(name: string): Locator {
  return page
    .getByRole("main")
    .getByRole("listitem")
    .filter({ has: page.getByRole("link") })
    .filter({ has: page.getByText(name, { exact: true }) });
}

function persistedState(): { dev_root: string | null; projects: { name: string; path: string }[]; ignored: string[] } {
  return JSON.parse(readFileSync(path.join(host.dataDir, "state.json"), "utf8"));
}

beforeAll(async () => {
  home = mkdtempSync(path.join(tmpdir(), "quarn-e2e-home-page-"));
  devRoot = path.join(home, "dev");
  makeTree();
  host = await startHost({ home });
  browser = await startBrowser();
  page = await openPage(host);
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

describe("the home page", () => {
  it("welcomes a new user with the home directory, and a cancelled picker changes nothing", async () => {
    await page.getByRole("heading", { name: "Welcome to quarn dashboard" }).waitFor({ timeout: WAIT_MS });
    await page.getByText(home, { exact: true }).waitFor();
    mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: path.join(artifacts, "home-onboarding-light.png") });
    await queuePicker(host, { cancel: true });
    await page.getByRole("button", { name: "Choose folder" }).click();
    await expect.poll(() => commands.filter((cmd) => cmd === "shell:pick_folder").length).toBe(1);
    await page.getByRole("button", { name: "Choose folder" }).waitFor();
    expect(commands).not.toContain("set_dev_root");
    // A fresh installation writes its state file only on the first change.
    expect(existsSync(path.join(host.dataDir, "state.json"))).toBe(false);
  });

  it("lists the projects in the scan's order after the user chooses a folder, then rescans once", async () => {
    commands = [];
    await queuePicker(host, { path: devRoot });
    await page.getByRole("button", { name: "Choose folder" }).click();
    await page.getByRole("heading", { name: "Projects" }).waitFor({ timeout: WAIT_MS });
    await page.getByText(devRoot, { exact: true }).waitFor();
    await expectCards(["Alpha", "beta", "Gamma", "zeta"]);
    await expect.poll(() => commands.filter((cmd) => cmd === "scan_projects").length).toBe(1);
    expect(commands.filter((cmd) => cmd === "set_dev_root")).toHaveLength(1);
    expect(commands.indexOf("set_dev_root")).toBeLessThan(commands.indexOf("scan_projects"));
    await expect.poll(async () => page.getByRole("button", { name: "Rescan" }).isEnabled()).toBe(true);

    await expect(cards().nth(1).getAttribute("href")).resolves.toBe(
      `/project?path=${encodeURIComponent(path.join(devRoot, "apps/beta"))}`,
    );
    expect(persistedState()).toMatchObject({ dev_root: devRoot, ignored: [] });
  });

  it("ignores a project without opening it and restores it into its place", async () => {
    await card("beta").hover();
    await card("beta").getByRole("button", { name: "Ignore project" }).click();
    await expectCards(["Alpha", "Gamma", "zeta"]);
    expect(new URL(page.url()).pathname).toBe("/");
    const toggle = page.getByRole("button", { name: "Ignored projects (1)" });
    await toggle.waitFor();
    expect(persistedState().ignored).toEqual([path.join(devRoot, "apps/beta")]);

    await toggle.click();
    const row = page.getByRole("listitem").filter({ hasText: path.join(devRoot, "apps/beta") });
    await row.hover();
    await row.getByRole("button", { name: "Restore" }).click();
    await expectCards(["Alpha", "beta", "Gamma", "zeta"]);
    await page.getByRole("button", { name: /Ignored projects/ }).waitFor({ state: "detached" });
    expect(persistedState().ignored).toEqual([]);
  });

  it("finds a project added to the folder when the user presses Rescan", async () => {
    await card("Gamma").hover();
    await card("Gamma").getByRole("button", { name: "Ignore project" }).click();
    await expectCards(["Alpha", "beta", "zeta"]);
    makeProject("delta");
    await page.getByRole("button", { name: "Rescan" }).click();
    await expectCards(["Alpha", "beta", "delta", "zeta"]);
    await page.getByRole("button", { name: "Ignored projects (1)" }).waitFor();
  });

  it("looks right in the light and the dark theme", async () => {
    for (const theme of ["light", "dark"] as const) {
      await page.evaluate((value) => localStorage.setItem("quarn.theme", value), theme);
      await page.reload();
      await expectCards(["Alpha", "beta", "delta", "zeta"]);
      await page.getByRole("button", { name: "Ignored projects (1)" }).click();
      await page.getByRole("button", { name: "Restore" }).waitFor();
      await card("beta").hover();
      await expect.poll(() => page.getByRole("button", { name: "Rescan" }).isEnabled()).toBe(true);
      const dark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
      expect(dark).toBe(theme === "dark");
      await page.screenshot({ path: path.join(artifacts, `home-${theme}.png`), fullPage: true });
    }
  });

  it("keeps the root and the ignored projects across a restart of the host", async () => {
    await page.close();
    await host.stop();
    host = await startHost({ home });
    commands = [];
    page = await openPage(host);
    await page.getByRole("heading", { name: "Projects" }).waitFor({ timeout: WAIT_MS });
    await page.getByText(devRoot, { exact: true }).waitFor();
    await expectCards(["Alpha", "beta", "delta", "zeta"]);
    await page.getByRole("button", { name: "Ignored projects (1)" }).click();
    await page
      .getByRole("listitem")
      .filter({ hasText: path.join(devRoot, "apps/tools/Gamma") })
      .waitFor();
    await expect.poll(() => commands.filter((cmd) => cmd === "scan_projects").length).toBe(1);
    expect(persistedState()).toMatchObject({
      dev_root: devRoot,
      ignored: [path.join(devRoot, "apps/tools/Gamma")],
    });
  });
});
