// One tracker project under a fresh development root, with the tracker double as `qn`, a running
// host that knows the root and a browser page on the host's start address: the set-up the tests of
// the pages around the board share.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { startAgentHost } from "./agent-host";
import { ipc, startBrowser, startHost, WAIT_MS, type RunningBrowser, type RunningHost } from "./host";

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.resolve(here, "../../tests/fixtures");
/** Where the tests leave their screenshots. */
export const artifacts = path.resolve(here, "../../test-artifacts");

export interface ProjectSetup {
  /** The project directory's name, which is also the name the pages show. */
  name: string;
  /** The id prefix of issues the tracker double creates. */
  prefix: string;
  /** The issues in the tracker double's store. */
  issues: unknown[];
  /** Further files for the project directory, by name (such as the sidecar double's scenario). */
  projectFiles?: Record<string, string>;
  /** Start a host copy with the sidecar double beside it, so the pages' agent chat can run. */
  agent?: boolean;
}

export interface ProjectPages {
  devRoot: string;
  projectDir: string;
  host: RunningHost;
  /** The path of the claude tool the host finds (only with `agent`). */
  claude?: string;
  browser: RunningBrowser;
  page: Page;
  /** `route` on the host with the project's path and the other parameters as its query. */
  url(route: string, params?: Record<string, string>): string;
  stop(): Promise<void>;
}

export async function openProjectPages(setup: ProjectSetup): Promise<ProjectPages> {
  const devRoot = mkdtempSync(path.join(tmpdir(), `quarn-e2e-${setup.name}-`));
  const projectDir = path.join(devRoot, setup.name);
  mkdirSync(path.join(projectDir, ".quarn"), { recursive: true });
  writeFileSync(
    path.join(projectDir, ".quarn", "double-issues.json"),
    JSON.stringify({ prefix: setup.prefix, next: setup.issues.length + 1, issues: setup.issues }),
  );
  for (const [name, content] of Object.entries(setup.projectFiles ?? {})) {
    writeFileSync(path.join(projectDir, name), content);
  }
  // The host looks `qn` up on its PATH, which it takes from this process.
  process.env.PATH = `${fixtures}:${process.env.PATH ?? ""}`;
  mkdirSync(artifacts, { recursive: true });

  let host: RunningHost | undefined;
  let claude: string | undefined;
  let stopHost = async () => {};
  let browser: RunningBrowser | undefined;
  const stop = async () => {
    try {
      await browser?.close();
    } finally {
      try {
        await stopHost();
      } finally {
        rmSync(devRoot, { recursive: true, force: true });
      }
    }
  };
  let page: Page;
  try {
    if (setup.agent) {
      const agentHost = await startAgentHost();
      host = agentHost.host;
      claude = agentHost.claude;
      stopHost = () => agentHost.stop();
    } else {
      const plainHost = await startHost();
      host = plainHost;
      stopHost = () => plainHost.stop();
    }
    const chosen = await ipc(host, "set_dev_root", { path: devRoot });
    if (!chosen.ok) throw new Error(`set_dev_root failed: ${JSON.stringify(chosen.error)}`);
    browser = await startBrowser();
    page = await browser.context.newPage();
    page.setDefaultTimeout(WAIT_MS);
    await page.goto(host.url);
  } catch (error) {
    // Whatever did start is ended, so a failed set-up leaves no process behind.
    await stop().catch(() => {});
    throw error;
  }
  const origin = host.origin;

  return {
    devRoot,
    projectDir,
    host,
    claude,
    browser,
    page,
    url(route, params = {}) {
      const url = new URL(route, origin);
      url.searchParams.set("path", projectDir);
      for (const [key, value] of Object.entries(params)) url.searchParams.set(key, value);
      return url.toString();
    },
    stop,
  };
}
