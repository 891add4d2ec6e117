// Starts the browser host (built beforehand, never here) with a temporary HOME, and a headless
// chromium with a fresh profile, for the end-to-end tests.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium, type BrowserContext } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const hostBinary = process.env.QUARN_HOST_BIN ?? path.resolve(here, "../../build/quarn-dashboard-host");

export interface RunningHost {
  url: string; // the start address with the token
  origin: string; // http://127.0.0.1:PORT
  port: number;
  token: string;
  home: string;
  dataDir: string;
  stop(): Promise<void>;
}

export interface HostSetup {
  /** Files to place in the application-data directory before start, by name (e.g. "state.json"). */
  dataFiles?: Record<string, string>;
  testHooks?: boolean;
  /** An existing HOME to run in, left in place on stop (to restart a host on the same data). */
  home?: string;
  /** The host executable to start (default: hostBinary), e.g. a copy with a sidecar beside it. */
  binary?: string;
  /** The model hub's address (default: a closed local port, so no model can be fetched). */
  modelHub?: string;
  /** Further command-line options, after the default ones (e.g. the update feed and its key). */
  args?: string[];
}

export function dataDirOf(home: string): string {
  return path.join(home, ".local", "share", "com.kolvane.quarn");
}

function waitForExit(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => child.once("exit", () => resolve()));
}

export async function startHost(setup: HostSetup = {}): Promise<RunningHost> {
  const home = setup.home ?? mkdtempSync(path.join(tmpdir(), "quarn-e2e-home-"));
  const dataDir = dataDirOf(home);
  mkdirSync(dataDir, { recursive: true });
  for (const [name, content] of Object.entries(setup.dataFiles ?? {})) {
    writeFileSync(path.join(dataDir, name), content);
  }
  const env: NodeJS.ProcessEnv = { ...process.env, HOME: home };
  delete env.XDG_DATA_HOME;
  // The model hub points at a closed local port unless a test serves one: nothing leaves the machine.
  const args = [
    "--port",
    "0",
    "--model-hub",
    setup.modelHub ?? "http://127.0.0.1:9",
    ...(setup.testHooks === false ? [] : ["--test-hooks"]),
    ...(setup.args ?? []),
  ];
  const binary = setup.binary ?? hostBinary;
  const child = spawn(binary, args, { env, stdio: ["ignore", "pipe", "pipe"] });

  let stderr = "";
  child.stderr!.on("data", (chunk: Buffer) => {
    stderr += chunk.toString();
  });
  const lines = createInterface({ input: child.stdout! });
  const firstLine = await new Promise<string>((resolve, reject) => {
    child.once("error", (error) => reject(new Error(`cannot start ${binary}: ${error.message}`)));
    child.once("exit", (code) => reject(new Error(`${binary} exited (${code}) before its address: ${stderr}`)));
    lines.once("line", resolve);
  });
  // Nothing follows the address line on standard output (the log is in the log file), so the
  // pipe is not read any further, as a launcher that waits for one line leaves it.
  lines.close();

  const match = /^http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{64})$/.exec(firstLine);
  if (!match) {
    child.kill("SIGKILL");
    throw new Error(`unexpected first line from the host: ${firstLine}`);
  }
  const port = Number(match[1]);
  return {
    url: firstLine,
    origin: `http://127.0.0.1:${port}`,
    port,
    token: match[2]!,
    home,
    dataDir,
    async stop() {
      const exited = waitForExit(child);
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      await exited;
      clearTimeout(timer);
      if (setup.home === undefined) rmSync(home, { recursive: true, force: true });
    },
  };
}

export interface RawResponse {
  status: number;
  headers: http.IncomingHttpHeaders;
  body: string;
}

/** A plain HTTP request with exactly the headers given (Host included), as no browser would send. */
export function rawRequest(
  host: RunningHost,
  options: { method?: string; path: string; headers?: Record<string, string>; body?: string },
): Promise<RawResponse> {
  return new Promise((resolve, reject) => {
    const request = http.request(
      {
        host: "127.0.0.1",
        port: host.port,
        method: options.method ?? "GET",
        path: options.path,
        headers: { Host: `127.0.0.1:${host.port}`, ...options.headers },
        agent: false,
      },
      (response) => {
        let body = "";
        response.setEncoding("utf8");
        response.on("data", (chunk: string) => (body += chunk));
        response.on("end", () => resolve({ status: response.statusCode ?? 0, headers: response.headers, body }));
      },
    );
    request.on("error", reject);
    request.end(options.body);
  });
}

/** Calls a command through POST /ipc with the token header. */
export async function ipc(
  host: RunningHost,
  cmd: string,
  args: Record<string, unknown> = {},
): Promise<{ ok: boolean; value?: unknown; error?: unknown }> {
  const response = await rawRequest(host, {
    method: "POST",
    path: "/ipc",
    headers: { "X-Token": host.token, "Content-Type": "application/json" },
    body: JSON.stringify({ cmd, args }),
  });
  if (response.status !== 200) throw new Error(`ipc ${cmd}: HTTP ${response.status} ${response.body}`);
  return JSON.parse(response.body);
}

export interface RunningBrowser {
  context: BrowserContext;
  close(): Promise<void>;
}

export async function startBrowser(): Promise<RunningBrowser> {
  const profile = mkdtempSync(path.join(tmpdir(), "quarn-e2e-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.QUARN_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** How long a browser test waits for anything: it only tells a hung page from one slowed by a loaded machine. */
export const WAIT_MS = 60_000;

/**
 * Waits until `check` holds, polling every 25 ms. The bound only tells a hung test from a slow
 * one: it is generous, since a loaded machine may take seconds for what takes milliseconds here.
 * On a timeout, `describe` (when given) tells where things stood, in the error's message.
 */
export async function until(
  check: () => boolean | Promise<boolean>,
  what: string,
  timeoutMs = WAIT_MS,
  describe?: () => Promise<string>,
): Promise<void> {
  const start = Date.now();
  while (!(await check())) {
    if (Date.now() - start > timeoutMs) {
      const where = describe ? ` (${await describe()})` : "";
      throw new Error(`timed out waiting for ${what}${where}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}
