import { readFileSync } from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { WAIT_MS, ipc, startBrowser, startHost, type RunningBrowser, type RunningHost } from "./host";

const devRoot = "/tmp/quarn-e2e-dev-root-that-exists-only-here";

let host: RunningHost;
let browser: RunningBrowser;
let page: Page;
const consoleErrors: string[] = [];
const bootstrapAnswers: { status: number }[] = [];

beforeAll(async () => {
  host = await startHost({
    dataFiles: { "state.json": JSON.stringify({ dev_root: devRoot, projects: [] }) },
  });
  browser = await startBrowser();
  page = await browser.context.newPage();
  page.on("console", (message) => {
    if (message.type() === "error") consoleErrors.push(message.text());
  });
  page.on("response", (response) => {
    if (new URL(response.url()).pathname === "/ipc") bootstrapAnswers.push({ status: response.status() });
  });
  await page.goto(host.url);
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

async function callFromPage(cmd: string, args: Record<string, unknown> = {}) {
  return page.evaluate(
    async ({ cmd, args }) => {
      const response = await fetch("/ipc", {
        method: "POST",
        credentials: "same-origin",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ cmd, args }),
      });
      return { status: response.status, body: await response.json().catch(() => null) };
    },
    { cmd, args },
  );
}

describe("the interface in the browser host", () => {
  it("lands on / without the token in the address and renders the interface", async () => {
    expect(new URL(page.url()).search).toBe("");
    expect(new URL(page.url()).pathname).toBe("/");
    await expect(page.title()).resolves.toBe("quarn dashboard");
    await page.locator("#root > *").first().waitFor({ timeout: WAIT_MS });
    await page.getByText(devRoot, { exact: true }).waitFor({ timeout: WAIT_MS });
    expect(bootstrapAnswers.length).toBeGreaterThan(0);
    expect(bootstrapAnswers.every((answer) => answer.status === 200)).toBe(true);
  });

  it("gets the state the back end read from the data directory, through the token cookie", async () => {
    const answer = await callFromPage("get_app_state");
    expect(answer.status).toBe(200);
    expect(answer.body).toMatchObject({ ok: true, value: { dev_root: devRoot, projects: [] } });
    const state = JSON.parse(readFileSync(path.join(host.dataDir, "state.json"), "utf8"));
    expect(state.dev_root).toBe(devRoot);
  });

  it("opens the event stream with the token cookie", async () => {
    const opened = await page.evaluate(
      () =>
        new Promise<string>((resolve) => {
          const source = new EventSource("/events");
          source.onopen = () => {
            source.close();
            resolve("open");
          };
          source.onerror = () => {
            source.close();
            resolve("error");
          };
        }),
    );
    expect(opened).toBe("open");
  });

  it("keeps the token out of reach of page scripts", async () => {
    const cookies = await page.evaluate(() => document.cookie);
    expect(cookies).not.toContain(host.token);
    const [cookie] = await browser.context.cookies(host.origin);
    expect(cookie).toMatchObject({ value: host.token, httpOnly: true, sameSite: "Strict" });
  });

  it("runs the inline theme script under the page's policy before the first paint", async () => {
    await page.evaluate(() => localStorage.setItem("quarn.theme", "dark"));
    await page.reload();
    await expect(page.evaluate(() => document.documentElement.classList.contains("dark"))).resolves.toBe(true);
    await page.evaluate(() => localStorage.setItem("quarn.theme", "light"));
    await page.reload();
    await expect(page.evaluate(() => document.documentElement.classList.contains("dark"))).resolves.toBe(false);
    expect(consoleErrors.filter((text) => /Content Security Policy/i.test(text))).toEqual([]);
  });

  it("serves the interface for unknown page paths and answers the page's calls there", async () => {
    await page.goto(`${host.origin}/project?path=%2Fnowhere`);
    await page.locator("#root > *").first().waitFor({ timeout: WAIT_MS });
    await expect(callFromPage("get_home_dir")).resolves.toEqual({
      status: 200,
      body: { ok: true, value: host.home },
    });
    await expect(ipc(host, "get_home_dir")).resolves.toEqual({ ok: true, value: host.home });
  });
});
