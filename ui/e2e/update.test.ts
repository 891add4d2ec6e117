// The update notice in a real browser against the real back end. A feed served here offers a newer
// version whose package is signed here, in minisign's formats, with a key pair made for the run;
// the host runs from a copy of the built executable in a directory of its own, which is the
// installed executable that an update replaces.
import { createHash, generateKeyPairSync, randomBytes, sign, type KeyObject } from "node:crypto";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { WAIT_MS, hostBinary, startBrowser, startHost, until, type RunningBrowser, type RunningHost } from "./host";
import { artifacts } from "./pages-setup";

// ---------------------------------------------------------------------------------------------
// Minisign, as its files are written

interface MinisignKey {
  id: Buffer; // 8 bytes
  publicKey: Buffer; // the raw 32-byte Ed25519 key
  privateKey: KeyObject;
}

function makeMinisignKey(): MinisignKey {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x!, "base64url");
  return { id: randomBytes(8), publicKey: raw, privateKey };
}

/** The host's key option: the Base64 of the whole two-line public-key file. */
function publicKeySetting(key: MinisignKey): string {
  const line = Buffer.concat([Buffer.from("Ed"), key.id, key.publicKey]).toString("base64");
  return Buffer.from(`untrusted comment: minisign public key\n${line}\n`).toString("base64");
}

/** The four-line signature file of `content` in the pre-hashed form ("ED", over its BLAKE2b-512). */
function signatureFile(key: MinisignKey, content: Buffer): string {
  const signature = sign(null, createHash("blake2b512").update(content).digest(), key.privateKey);
  const trustedComment = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:quarn-dashboard-host\thashed`;
  const global = sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), key.privateKey);
  return [
    "untrusted comment: signature from minisign secret key",
    Buffer.concat([Buffer.from("ED"), key.id, signature]).toString("base64"),
    `trusted comment: ${trustedComment}`,
    global.toString("base64"),
    "",
  ].join("\n");
}

// ---------------------------------------------------------------------------------------------
// The feed and the package server

const NOTES = "- **Faster** board\n- Fewer clicks";

interface Feed {
  /** The feed's address up to its path, as the host's option takes it. */
  base: string;
  /** The query of every feed request. */
  queries: URLSearchParams[];
  /** Lets a held package download go on. */
  release(): void;
  stop(): Promise<void>;
}

/**
 * Serves the feed's offer of 0.2.0 and the package. With `holdAt`, the package's first `holdAt`
 * bytes are sent at once and the rest only after `release`, so the download's progress can be seen.
 */
async function serveFeed(pkg: Buffer, signature: string, holdAt?: number): Promise<Feed> {
  const queries: URLSearchParams[] = [];
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  const server = http.createServer((request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    if (url.pathname === "/updater") {
      queries.push(url.searchParams);
      const { port } = server.address() as { port: number };
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(
        JSON.stringify({
          version: "0.2.0",
          notes: NOTES,
          pub_date: "2026-12-01T10:00:00Z",
          url: `http://127.0.0.1:${port}/quarn-dashboard-host-0.2.0`,
          signature: Buffer.from(signature).toString("base64"),
        }),
      );
    } else if (url.pathname === "/quarn-dashboard-host-0.2.0") {
      response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": pkg.length });
      if (holdAt === undefined) {
        response.end(pkg);
      } else {
        response.write(pkg.subarray(0, holdAt));
        void released.then(() => response.end(pkg.subarray(holdAt)));
      }
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as { port: number };
  return {
    base: `http://127.0.0.1:${port}/updater`,
    queries,
    release,
    stop: () =>
      new Promise<void>((resolve) => {
        release();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

// The new version: an executable of its own, padded so that its download comes in many pieces.
const PACKAGE = Buffer.from(`#!/bin/sh\necho "quarn-dashboard-host 0.2.0"\nexit 0\n# ${"x".repeat(256 * 1024)}\n`);

// ---------------------------------------------------------------------------------------------
// The host copy

interface UpdatingHost {
  host: RunningHost;
  /** The installed executable: the copy the host runs from. */
  executable: string;
  binDir: string;
  stop(): Promise<void>;
}

async function startUpdatingHost(feed: Feed, key: MinisignKey): Promise<UpdatingHost> {
  const binDir = mkdtempSync(path.join(tmpdir(), "quarn-e2e-update-bin-"));
  const executable = path.join(binDir, "quarn-dashboard-host");
  copyFileSync(hostBinary, executable);
  chmodSync(executable, 0o755);
  const host = await startHost({
    binary: executable,
    args: ["--update-feed", feed.base, "--update-pubkey", publicKeySetting(key)],
  });
  return {
    host,
    executable,
    binDir,
    async stop() {
      await host.stop();
      rmSync(binDir, { recursive: true, force: true });
    },
  };
}

let browser: RunningBrowser;
let page: Page;
const running: { stop(): Promise<void> }[] = [];
let buildBefore: { size: number; mtimeMs: number };

beforeAll(async () => {
  const stat = statSync(hostBinary);
  buildBefore = { size: stat.size, mtimeMs: stat.mtimeMs };
  browser = await startBrowser();
});

afterEach(async () => {
  await page?.close();
  for (const item of running.splice(0).reverse()) await item.stop();
});

afterAll(async () => {
  await browser?.close();
  // Whatever was installed went over the copies, never over the build's executable.
  const stat = statSync(hostBinary);
  expect({ size: stat.size, mtimeMs: stat.mtimeMs }).toEqual(buildBefore);
});

async function openWithOffer(signedBy: MinisignKey, pkg: Buffer, signature: string, holdAt?: number) {
  const feed = await serveFeed(pkg, signature, holdAt);
  running.push(feed);
  const updating = await startUpdatingHost(feed, signedBy);
  running.push(updating);
  page = await browser.context.newPage();
  page.setDefaultTimeout(WAIT_MS);
  await page.goto(updating.host.url);
  // The first check runs 5 s after the interface starts.
  const button = page.getByRole("button", { name: "Update", exact: true });
  await button.waitFor({ timeout: WAIT_MS });
  return { feed, updating, button, notice: page.getByRole("dialog", { name: "Update" }) };
}

describe("the update notice", () => {
  it("offers the feed's newer version, downloads and installs its signed package over the running copy", async () => {
    const key = makeMinisignKey();
    const half = PACKAGE.length / 2;
    const { feed, updating, button, notice } = await openWithOffer(key, PACKAGE, signatureFile(key, PACKAGE), half);

    expect(feed.queries.map((query) => Object.fromEntries(query))).toEqual([
      { channel: "stable", target: "linux", arch: process.arch === "arm64" ? "aarch64" : "x86_64", current_version: "0.1.0" },
    ]);
    await expect(button.getByTestId("update-dot").count()).resolves.toBe(1);

    await button.click();
    await notice.getByText("Update available").waitFor();
    await notice.getByText("0.1.0 → 0.2.0").waitFor();
    await notice.getByText("What's new").waitFor();
    await notice.locator("strong", { hasText: "Faster" }).waitFor();
    await notice.getByText("Fewer clicks").waitFor();
    await page.screenshot({ path: path.join(artifacts, "update-available.png") });

    await notice.getByRole("button", { name: "Update now" }).click();
    await notice.getByText("Downloading update…").waitFor();
    // Half the announced length has arrived and the rest is held back.
    await notice.getByText("50%").waitFor();
    await expect(notice.getByRole("progressbar").getAttribute("aria-valuenow")).resolves.toBe("50");
    await page.screenshot({ path: path.join(artifacts, "update-downloading.png") });
    expect(readFileSync(updating.executable).equals(PACKAGE)).toBe(false);

    feed.release();
    await notice.getByText("Update ready").waitFor();
    await notice
      .getByText(
        "The update is installed. Restart to use the new version — it also applies automatically the next time you open the app.",
      )
      .waitFor();
    await notice.getByRole("button", { name: "Restart now" }).waitFor();
    await expect(button.getByTestId("update-dot").count()).resolves.toBe(1);
    await page.screenshot({ path: path.join(artifacts, "update-ready.png") });

    // The package now is the installed executable, with the copy's permissions, and runs.
    expect(readFileSync(updating.executable).equals(PACKAGE)).toBe(true);
    expect(statSync(updating.executable).mode & 0o777).toBe(0o755);
    expect(execFileSync(updating.executable, { encoding: "utf8" })).toBe("quarn-dashboard-host 0.2.0\n");
    expect(readdirSync(updating.binDir)).toEqual(["quarn-dashboard-host"]);
  });

  it("refuses a package that is not the one signed, and leaves the running copy as it was", async () => {
    const key = makeMinisignKey();
    const tampered = Buffer.from(PACKAGE);
    tampered[tampered.length - 2] = "y".charCodeAt(0);
    const { updating, button, notice } = await openWithOffer(key, tampered, signatureFile(key, PACKAGE));
    const before = readFileSync(updating.executable);

    await button.click();
    await notice.getByRole("button", { name: "Update now" }).click();
    await notice.getByText("Update failed").waitFor();
    await notice.getByText("Couldn't download the update. Check your connection and try again.").waitFor();
    await notice.getByRole("button", { name: "Try again" }).waitFor();

    // Refused for its signature, not for any fault of the download.
    const log = () => readFileSync(path.join(updating.host.dataDir, "logs", "quarn-dashboard.log"), "utf8");
    expect(log()).toContain("update 0.2.0 not installed: the update package's signature does not verify");
    expect(readFileSync(updating.executable).equals(before)).toBe(true);
    // The refused download left nothing beside the executable.
    await until(() => readdirSync(updating.binDir).length === 1, "the refused package to be removed");
    expect(readdirSync(updating.binDir)).toEqual(["quarn-dashboard-host"]);
  });
});
