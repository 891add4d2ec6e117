// The interface's frame in a real browser: first paint, policy, languages and the error page.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { rawRequest, startBrowser, startHost, type RunningBrowser, type RunningHost } from "./host";

let host: RunningHost;
let browser: RunningBrowser;
let page: Page;
let consoleMessages: { type: string; text: string }[] = [];

interface BootRecord {
  darkWhenSet: boolean | null;
  bodyExistedWhenSet: boolean | null;
  violations: string[];
}

declare global {
  interface Window {
    __boot?: BootRecord;
  }
}

// Runs in the page before any of its own scripts: records when the dark class first appears and
// every content-security-policy violation.
function recordBoot() {
  const record: BootRecord = { darkWhenSet: null, bodyExistedWhenSet: null, violations: [] };
  window.__boot = record;
  // The document element may not exist yet: watch the whole document for it and its class.
  new MutationObserver((changes) => {
    for (const change of changes) {
      if (record.darkWhenSet !== null || change.type !== "attributes") continue;
      if (change.target !== document.documentElement) continue;
      record.darkWhenSet = document.documentElement.classList.contains("dark");
      record.bodyExistedWhenSet = document.body !== null;
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });
  document.addEventListener("securitypolicyviolation", (event) => {
    record.violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
}

const bootRecord = () => page.evaluate(() => window.__boot!);
const menuButton = () => page.getByRole("button", { name: /^(Menu|Menü) \(/ });
const openMenu = async () => {
  await menuButton().click();
  await page.getByRole("menu").waitFor();
};

beforeAll(async () => {
  host = await startHost({ dataFiles: { "state.json": JSON.stringify({ dev_root: null, projects: [] }) } });
  browser = await startBrowser();
  await browser.context.addInitScript(recordBoot);
  page = await browser.context.newPage();
  page.on("console", (message) => consoleMessages.push({ type: message.type(), text: message.text() }));
  await page.goto(host.url);
  await menuButton().waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

beforeEach(async () => {
  consoleMessages = [];
  await page.unrouteAll();
  await page.evaluate(() => localStorage.clear());
});

describe("start", () => {
  it("paints a stored dark theme before the body exists, under the page's policy without violations", async () => {
    await page.evaluate(() => localStorage.setItem("quarn.theme", "dark"));
    await page.goto(`${host.origin}/`);
    await menuButton().waitFor();
    const boot = await bootRecord();
    expect(boot.darkWhenSet).toBe(true);
    expect(boot.bodyExistedWhenSet).toBe(false);
    expect(boot.violations).toEqual([]);
    expect(consoleMessages.filter((message) => /Content Security Policy/i.test(message.text))).toEqual([]);
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(background).toBe("rgb(26, 23, 20)");
  });

  it("serves its scripts as plain ASCII, and the texts written with other characters still show as written", async () => {
    await page.evaluate(() => localStorage.setItem("quarn.locale", "de"));
    await page.goto(`${host.origin}/`);
    await page.getByRole("button", { name: /^Menü \(/ }).waitFor();
    const scripts = await page.evaluate(() =>
      performance
        .getEntriesByType("resource")
        .map((entry) => entry.name)
        .filter((name) => name.endsWith(".js")),
    );
    expect(scripts.length).toBeGreaterThan(3);
    const beyondAscii = await page.evaluate(async (names) => {
      const found: string[] = [];
      for (const name of names) {
        const bytes = new Uint8Array(await (await fetch(name)).arrayBuffer());
        if (bytes.some((byte) => byte > 0x7f)) found.push(name);
      }
      return found;
    }, scripts);
    expect(beyondAscii).toEqual([]);
    await page.evaluate(() => localStorage.removeItem("quarn.locale"));
  });

  it("is served with a policy that keeps images from elsewhere out", async () => {
    const response = await rawRequest(host, { path: "/", headers: { Cookie: `quarn_token_${host.port}=${host.token}` } });
    expect(response.headers["content-security-policy"]).toContain("img-src 'self' data:");
    const blocked = await page.evaluate(
      () =>
        new Promise<string>((resolve) => {
          document.addEventListener("securitypolicyviolation", (event) => resolve(event.effectiveDirective), {
            once: true,
          });
          const image = document.createElement("img");
          image.src = "https://images.example.com/tracker.png";
          document.body.append(image);
        }),
    );
    expect(blocked).toBe("img-src");
  });
});

describe("languages", () => {
  it("switches the visible texts at once and keeps the choice across a reload", async () => {
    await page.goto(`${host.origin}/`);
    await openMenu();
    await page.getByText("Language", { exact: true }).waitFor();
    await page.getByRole("button", { name: "DE", exact: true }).click();
    await page.getByText("Sprache", { exact: true }).waitFor();
    await expect(page.getByRole("button", { name: "DE", exact: true }).getAttribute("aria-pressed")).resolves.toBe("true");
    await expect(page.evaluate(() => localStorage.getItem("quarn.locale"))).resolves.toBe("de");

    await page.reload();
    await openMenu();
    await page.getByText("Sprache", { exact: true }).waitFor();
    await page.getByRole("button", { name: "EN", exact: true }).click();
    await page.getByText("Language", { exact: true }).waitFor();
  });

  it("renders with the English texts when the catalogue cannot be loaded", async () => {
    await page.evaluate(() => localStorage.setItem("quarn.locale", "de"));
    await page.route(/\/assets\/messages-[^/]+\.js$/, (route) => route.abort());
    await page.goto(`${host.origin}/`);
    await openMenu();
    await page.getByText("Language", { exact: true }).waitFor();
    expect(consoleMessages.some((message) => message.type === "error" && /catalogue failed/.test(message.text))).toBe(true);
  });
});

describe("error page", () => {
  it("shows for a page whose code fails to load and recovers with Try again", async () => {
    let failing = true;
    await page.route(/\/assets\/project-[^/]+\.js$/, (route) => (failing ? route.abort() : route.continue()));
    await page.goto(`${host.origin}/project?path=%2Fsomewhere`);
    await page.getByRole("heading", { name: "Something went wrong" }).waitFor();
    await expect(page.getByText(/Failed to fetch dynamically imported module/).count()).resolves.toBe(1);
    await expect(menuButton().count()).resolves.toBe(1);

    failing = false;
    await page.getByRole("button", { name: "Try again" }).click();
    await page.locator('main[data-page="project"]').waitFor();
    await expect(page.getByRole("heading", { name: "Something went wrong" }).count()).resolves.toBe(0);
  });

  it("shows in the chosen language", async () => {
    await page.evaluate(() => localStorage.setItem("quarn.locale", "de"));
    await page.route(/\/assets\/issue-[^/]+\.js$/, (route) => route.abort());
    await page.goto(`${host.origin}/issue?path=%2Fp&id=p-1`);
    await page.getByRole("heading", { name: "Etwas ist schiefgelaufen" }).waitFor();
    await page.getByRole("button", { name: "Erneut versuchen" }).waitFor();
  });
});
