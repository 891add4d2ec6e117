// The agent chat's browser tests: one host with the sidecar double beside it and one browser per
// test file, and a project of its own for each conversation the sidecar double plays.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { startAgentHost, type AgentHost } from "./agent-host";
import { ipc, startBrowser, WAIT_MS, type RunningBrowser } from "./host";

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.resolve(here, "../../tests/fixtures");
export const artifacts = path.resolve(here, "../../test-artifacts");

/** The sidecar's steps for one turn: wait for the user's message, then play `steps`. */
export const turn = (...steps: unknown[]) => [{ wait: { type: "user_message" } }, ...steps];
export const delta = (text: string) => ({ emit: { type: "assistant_delta", text } });
export const sessionInit = (sdkSessionId: string) => ({
  emit: {
    type: "session_init",
    sdkSessionId,
    model: "claude-test",
    skills: ["a"],
    slashCommands: [],
    tools: [],
    apiKeySource: "none",
  },
});

export interface StoredIssue {
  id: string;
  title: string;
  status: string;
  priority: number;
  issue_type?: string;
  acceptance_criteria?: string;
  notes?: string;
  [key: string]: unknown;
}

export interface ChatRig {
  agentHost: AgentHost;
  browser: RunningBrowser;
  devRoot: string;
  /** A project with the tracker double's issues and the sidecar double's steps (read after its init line). */
  project(name: string, issues: StoredIssue[], steps: unknown[]): string;
  /** A page on the project, at the window's default size unless told; `beforeLoad` runs in the page first. */
  open(dir: string, options?: { viewport?: { width: number; height: number }; beforeLoad?: () => void }): Promise<Page>;
  call(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  stop(): Promise<void>;
}

export async function startChatRig(name: string): Promise<ChatRig> {
  const devRoot = mkdtempSync(path.join(tmpdir(), `quarn-e2e-${name}-`));
  process.env.PATH = `${fixtures}:${process.env.PATH ?? ""}`;
  mkdirSync(artifacts, { recursive: true });
  const agentHost = await startAgentHost();
  let browser: RunningBrowser | undefined;
  const stop = async () => {
    try {
      await browser?.close();
    } finally {
      await agentHost.stop();
      rmSync(devRoot, { recursive: true, force: true });
    }
  };
  try {
    const chosen = await ipc(agentHost.host, "set_dev_root", { path: devRoot });
    if (!chosen.ok) throw new Error(`set_dev_root failed: ${JSON.stringify(chosen.error)}`);
    browser = await startBrowser();
  } catch (error) {
    await stop().catch(() => {});
    throw error;
  }
  const opened = browser;
  return {
    agentHost,
    browser: opened,
    devRoot,
    project(projectName, issues, steps) {
      const dir = path.join(devRoot, projectName);
      mkdirSync(path.join(dir, ".quarn"), { recursive: true });
      writeFileSync(
        path.join(dir, ".quarn", "double-issues.json"),
        JSON.stringify({ prefix: "qc", next: issues.length + 1, issues }),
      );
      writeFileSync(path.join(dir, "agent-sidecar.scenario.json"), JSON.stringify([{ read: 1 }, ...steps]));
      return dir;
    },
    async open(dir, { viewport = { width: 1000, height: 720 }, beforeLoad } = {}) {
      const page = await opened.context.newPage();
      page.setDefaultTimeout(WAIT_MS);
      await page.setViewportSize(viewport);
      if (beforeLoad) await page.addInitScript(beforeLoad);
      // The start address sets the page's token cookie.
      await page.goto(agentHost.host.url);
      const url = new URL("/project", agentHost.host.origin);
      url.searchParams.set("path", dir);
      await page.goto(url.toString());
      await page.getByRole("heading", { name: path.basename(dir), level: 1 }).waitFor();
      return page;
    },
    async call(cmd, args) {
      const answer = await ipc(agentHost.host, cmd, args);
      if (!answer.ok) throw new Error(`${cmd}: ${String(answer.error)}`);
      return answer.value;
    },
    stop,
  };
}

/** The project's issues as the tracker double keeps them. */
export function issuesIn(dir: string): StoredIssue[] {
  return (JSON.parse(readFileSync(path.join(dir, ".quarn", "double-issues.json"), "utf8")) as { issues: StoredIssue[] }).issues;
}

/** Every line the sidecar double read, parsed. */
export function sidecarInput(dir: string): Array<Record<string, unknown>> {
  const log = path.join(dir, "agent-sidecar.input.log");
  return (existsSync(log) ? readFileSync(log, "utf8") : "")
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line) as Record<string, unknown>);
}

export const sheetOf = (page: Page) => page.getByRole("dialog", { name: "Chat with Claude" });
export const composerOf = (page: Page) => sheetOf(page).getByRole("textbox", { name: "Ask about this project…" });

export async function openSheet(page: Page) {
  await page.getByRole("button", { name: /Open the Claude chat/ }).click();
  await page.locator('[data-agent-sheet="open"]').waitFor();
}

export async function say(page: Page, text: string) {
  await composerOf(page).click();
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

/** The distance of the chat's scroll area from its end, in pixels. */
export const distanceFromEnd = (page: Page) =>
  page.locator("[data-chat-scroll]").evaluate((element) => element.scrollHeight - element.clientHeight - element.scrollTop);
