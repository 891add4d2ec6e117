// The header in a real browser: the settings menu, the shortcuts, and the window drag that a press
// on the bar asks the shell for.
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import type { Page, Request } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { WAIT_MS, startBrowser, startHost, until, type RunningBrowser, type RunningHost } from "./host";

let host: RunningHost;
let browser: RunningBrowser;
let page: Page;
let shellCalls: string[] = [];

const menuButton = () => page.getByRole("button", { name: /^(Menu|Menü) \(Ctrl\+,\)$/ });
const menu = () => page.getByRole("menu");
const searchButton = () => page.getByRole("button", { name: /^(Search \/ navigation|Suche \/ Navigation) \(Ctrl\+K\)$/ });
const isDark = () => page.evaluate(() => document.documentElement.classList.contains("dark"));

function hostLog(): string {
  const dir = path.join(host.dataDir, "logs");
  return readdirSync(dir)
    .map((name) => readFileSync(path.join(dir, name), "utf8"))
    .join("");
}

function recordShellCalls(request: Request) {
  if (request.method() !== "POST" || new URL(request.url()).pathname !== "/ipc") return;
  const cmd = (JSON.parse(request.postData() ?? "{}") as { cmd?: string }).cmd ?? "";
  if (cmd.startsWith("shell:")) shellCalls.push(cmd);
}

beforeAll(async () => {
  host = await startHost({
    dataFiles: { "state.json": JSON.stringify({ dev_root: "/nowhere", projects: [{ name: "demo", path: "/nowhere/demo" }] }) },
  });
  browser = await startBrowser();
  page = await browser.context.newPage();
  page.setDefaultTimeout(WAIT_MS);
  page.on("request", recordShellCalls);
  await page.goto(host.url);
  await menuButton().waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

beforeEach(async () => {
  await page.evaluate(() => localStorage.clear());
  await page.goto(`${host.origin}/`);
  await menuButton().waitFor();
  shellCalls = [];
});

describe("the settings menu", () => {
  it("switches the theme and the language, stays open while choosing, and keeps the choices", async () => {
    await menuButton().click();
    await menu().waitFor();
    await expect(menuButton().getAttribute("aria-expanded")).resolves.toBe("true");
    await menu().getByRole("button", { name: "Dark" }).click();
    await until(isDark, "the dark theme");
    await expect(page.evaluate(() => localStorage.getItem("quarn.theme"))).resolves.toBe("dark");
    await menu().getByRole("button", { name: "Light" }).click();
    await until(async () => !(await isDark()), "the light theme");
    await expect(menu().getByRole("button", { name: "Light" }).getAttribute("aria-pressed")).resolves.toBe("true");

    await menu().getByRole("button", { name: "DE", exact: true }).click();
    await menu().getByText("Sprache", { exact: true }).waitFor();
    await menu().getByText("Darstellung", { exact: true }).waitFor();
    await expect(menu().getByRole("button", { name: "Dunkel" }).count()).resolves.toBe(1);
    await expect(page.evaluate(() => localStorage.getItem("quarn.locale"))).resolves.toBe("de");
    // The legend shows this platform's key caps.
    await expect(menu().innerText()).resolves.toMatch(/Projekte\s*Ctrl\+Shift\+H[\s\S]*Dieses Menü\s*Ctrl\+,/);

    await page.reload();
    await menuButton().click();
    await menu().getByRole("button", { name: "Hell" }).waitFor();
    await expect(menu().getByRole("button", { name: "DE", exact: true }).getAttribute("aria-pressed")).resolves.toBe("true");
    await menu().getByRole("button", { name: "EN", exact: true }).click();
    await menu().getByText("Language", { exact: true }).waitFor();
  });

  it("toggles with Ctrl+, also from a text field, and closes on Escape and on a press outside", async () => {
    await page.keyboard.press("Control+Comma");
    await menu().waitFor();
    await page.keyboard.press("Control+Comma");
    await menu().waitFor({ state: "detached" });

    // From the palette's search field: the menu opens over it, and one Escape closes both.
    await page.keyboard.press("Control+KeyK");
    const field = page.getByRole("dialog", { name: "Command palette" }).getByRole("combobox");
    await field.waitFor();
    await page.keyboard.press("Control+Comma");
    await menu().waitFor();
    await page.keyboard.press("Escape");
    await menu().waitFor({ state: "detached" });
    await field.waitFor({ state: "detached" });

    await menuButton().click();
    await menu().waitFor();
    await page.mouse.click(500, 400);
    await menu().waitFor({ state: "detached" });

    // A press on the search button closes the menu and opens the palette.
    await menuButton().click();
    await menu().waitFor();
    await searchButton().click();
    await menu().waitFor({ state: "detached" });
    await field.waitFor();
    await page.keyboard.press("Escape");
  });
});

describe("shortcuts", () => {
  it("Ctrl+Shift+H goes home, but not while typing in a text field", async () => {
    await page.goto(`${host.origin}/project?path=${encodeURIComponent("/nowhere/demo")}`);
    await page.locator('main[data-page="project"]').waitFor();
    await page.keyboard.press("Control+Shift+KeyH");
    await until(() => new URL(page.url()).pathname === "/", "the home page");

    await page.goto(`${host.origin}/project?path=${encodeURIComponent("/nowhere/demo")}`);
    await page.locator('main[data-page="project"]').waitFor();
    await page.evaluate(() => {
      const field = document.createElement("input");
      field.id = "scratch";
      document.body.append(field);
      field.focus();
    });
    await page.evaluate(() => {
      const pushes: string[] = [];
      (window as unknown as { pushes: string[] }).pushes = pushes;
      const push = history.pushState.bind(history);
      history.pushState = (data, unused, url) => {
        pushes.push(String(url));
        push(data, unused, url);
      };
    });
    await page.keyboard.press("Control+Shift+KeyH");
    // A shortcut pressed after it is handled after it: once the palette has opened, a navigation
    // the first press had started would have been pushed already.
    await page.keyboard.press("Control+KeyK");
    await page.getByRole("dialog", { name: "Command palette" }).waitFor();
    expect(await page.evaluate(() => (window as unknown as { pushes: string[] }).pushes)).toEqual([]);
    expect(new URL(page.url()).pathname).toBe("/project");
  });

  it("Ctrl+Shift+H typed in the palette's field leaves the palette open on its page", async () => {
    await page.goto(`${host.origin}/project?path=${encodeURIComponent("/nowhere/demo")}`);
    await page.locator('main[data-page="project"]').waitFor();
    await page.keyboard.press("Control+KeyK");
    const field = page.getByRole("dialog", { name: "Command palette" }).getByRole("combobox");
    await field.waitFor();
    await page.keyboard.press("Control+Shift+KeyH");
    // The keys after it reach the field, which is still there, on the same page.
    await page.keyboard.type("demo");
    await until(async () => (await field.inputValue()) === "demo", "the typed query");
    expect(new URL(page.url()).pathname).toBe("/project");
    await page.keyboard.press("Escape");
    await field.waitFor({ state: "detached" });
  });

  it("shows the Ctrl key caps on this platform, hidden below 640 px", async () => {
    await expect(searchButton().innerText()).resolves.toContain("Ctrl+K");
    const cap = searchButton().locator("kbd");
    try {
      await page.setViewportSize({ width: 639, height: 720 });
      await until(async () => !(await cap.isVisible()), "the key cap to hide at 639 px");
      await page.setViewportSize({ width: 640, height: 720 });
      await until(() => cap.isVisible(), "the key cap to show at 640 px");
    } finally {
      await page.setViewportSize({ width: 1280, height: 720 });
    }
  });
});

describe("the window drag region", () => {
  it("asks the shell to drag the window on a press on the bar, not on its buttons", async () => {
    const bar = (await page.locator("header[data-drag-region]").boundingBox())!;
    // The empty left part and the empty space right of the middle button.
    await page.mouse.move(bar.x + 30, bar.y + bar.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await until(() => shellCalls.includes("shell:start_dragging"), "the drag call");
    await until(() => hostLog().includes("call shell:start_dragging"), "the host to record the drag call");
    const search = (await searchButton().boundingBox())!;
    await page.mouse.move(search.x + search.width + 60, bar.y + bar.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await until(() => shellCalls.filter((cmd) => cmd === "shell:start_dragging").length === 2, "the second drag call");

    // Presses on the search button and on the menu button start no drag.
    shellCalls = [];
    await searchButton().click();
    await page.getByRole("dialog", { name: "Command palette" }).waitFor();
    await page.keyboard.press("Escape");
    await menuButton().click();
    await menu().waitFor();
    await menu().click({ position: { x: 120, y: 4 } });
    // A press on the bar afterwards asks for a drag: the calls reach the host in order, so one
    // drag call alone shows that the presses before it asked for none.
    await page.keyboard.press("Escape");
    await menu().waitFor({ state: "detached" });
    await page.mouse.move(bar.x + 30, bar.y + bar.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await until(() => shellCalls.length > 0, "the drag call after the presses on the buttons");
    expect(shellCalls).toEqual(["shell:start_dragging"]);
  });
});
