import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ipc, rawRequest, startHost, type RunningHost } from "./host";

const initialState = JSON.stringify({ dev_root: "/tmp/quarn-e2e-root", projects: [] });

let host: RunningHost;

beforeAll(async () => {
  host = await startHost({ dataFiles: { "state.json": initialState } });
});

afterAll(async () => {
  await host?.stop();
});

const stateFile = () => readFileSync(path.join(host.dataDir, "state.json"), "utf8");

function ignoreProject(headers: Record<string, string>) {
  return rawRequest(host, {
    method: "POST",
    path: "/ipc",
    headers: { "Content-Type": "application/json", ...headers },
    body: JSON.stringify({ cmd: "ignore_project", args: { path: "/tmp/quarn-e2e-root/p" } }),
  });
}

async function ignoredProjects(): Promise<unknown> {
  const answer = await ipc(host, "get_app_state");
  expect(answer.ok).toBe(true);
  return (answer.value as { ignored: unknown }).ignored;
}

describe("requests the host refuses without running anything", () => {
  const token = () => ({ "X-Token": host.token });
  const cases: [string, () => Record<string, string>][] = [
    ["without the token", () => ({})],
    ["with a wrong token", () => ({ "X-Token": "0".repeat(64) })],
    ["with the token in a cookie of another name", () => ({ Cookie: `quarn_token=${host.token}` })],
    ["with a foreign Origin", () => ({ ...token(), Origin: "http://evil.example" })],
    ["with the origin of another port", () => ({ ...token(), Origin: `http://127.0.0.1:${host.port + 1}` })],
    ["with a foreign Host", () => ({ ...token(), Host: `evil.example:${host.port}` })],
    ["with a Host of another port", () => ({ ...token(), Host: `127.0.0.1:${host.port + 1}` })],
  ];

  it.each(cases)("refuses POST /ipc %s", async (_name, headers) => {
    const before = stateFile();
    const ignoredBefore = await ignoredProjects();
    expect(ignoredBefore).not.toContain("/tmp/quarn-e2e-root/p");
    const response = await ignoreProject(headers());
    expect(response.status).toBe(403);
    expect(stateFile()).toBe(before);
    await expect(ignoredProjects()).resolves.toEqual(ignoredBefore);
  });

  it("refuses the event stream and the picker hook without the token", async () => {
    const events = await rawRequest(host, { path: "/events" });
    expect(events.status).toBe(403);
    const picker = await rawRequest(host, {
      method: "POST",
      path: "/test/picker",
      body: JSON.stringify({ path: "/tmp/chosen" }),
    });
    expect(picker.status).toBe(403);
    await expect(ipc(host, "shell:pick_folder", { defaultPath: null })).resolves.toEqual({ ok: true, value: null });
  });

  it("refuses a wrong token in the start address and sets no cookie", async () => {
    const response = await rawRequest(host, { path: `/?token=${"1".repeat(64)}` });
    expect(response.status).toBe(403);
    expect(response.headers["set-cookie"]).toBeUndefined();
  });
});

describe("requests the host accepts", () => {
  it("runs a call with the token, its own origin and a localhost Host", async () => {
    const response = await ignoreProject({
      Cookie: `quarn_token_${host.port}=${host.token}`,
      Host: `localhost:${host.port}`,
      Origin: `http://localhost:${host.port}`,
    });
    expect(response.status).toBe(200);
    expect(JSON.parse(response.body)).toMatchObject({ ok: true, value: { ignored: ["/tmp/quarn-e2e-root/p"] } });
    await expect(ignoredProjects()).resolves.toEqual(["/tmp/quarn-e2e-root/p"]);
  });

  it("sets the token cookie from the start address and redirects to /", async () => {
    const response = await rawRequest(host, { path: `/?token=${host.token}` });
    expect(response.status).toBe(303);
    expect(response.headers.location).toBe("/");
    expect(response.headers["set-cookie"]).toEqual([`quarn_token_${host.port}=${host.token}; Path=/; HttpOnly; SameSite=Strict`]);
  });

  it("answers the folder picker from the queue the test hook fills", async () => {
    const push = (body: unknown) =>
      rawRequest(host, {
        method: "POST",
        path: "/test/picker",
        headers: { "X-Token": host.token },
        body: JSON.stringify(body),
      });
    expect((await push({ path: "/tmp/chosen" })).status).toBe(204);
    expect((await push({ cancel: true })).status).toBe(204);
    expect((await push({ nonsense: 1 })).status).toBe(400);
    const pick = () => ipc(host, "shell:pick_folder", { defaultPath: "/tmp" });
    await expect(pick()).resolves.toEqual({ ok: true, value: "/tmp/chosen" });
    await expect(pick()).resolves.toEqual({ ok: true, value: null });
    await expect(pick()).resolves.toEqual({ ok: true, value: null });
  });

  it("rejects an unknown command with the shell's text and a malformed body with 400", async () => {
    await expect(ipc(host, "no_such_command")).resolves.toEqual({
      ok: false,
      error: "command no_such_command not found",
    });
    const malformed = await rawRequest(host, {
      method: "POST",
      path: "/ipc",
      headers: { "X-Token": host.token },
      body: "{not json",
    });
    expect(malformed.status).toBe(400);
  });

  it("serves the compiled-in files with exact types and the page policy", async () => {
    const page = await rawRequest(host, { path: "/" });
    expect(page.status).toBe(200);
    expect(page.headers["content-type"]).toBe("text/html");
    expect(page.headers["content-security-policy"]).toMatch(/script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+;/);
    const icon = await rawRequest(host, { path: "/favicon.svg" });
    expect(icon.headers["content-type"]).toBe("image/svg+xml");
    const script = /src="(\/assets\/[^"]+\.js)"/.exec(page.body)?.[1];
    expect(script).toMatch(/^\/assets\/index-[A-Za-z0-9_-]{8}\.js$/);
    const module = await rawRequest(host, { path: script! });
    expect(module.headers["content-type"]).toBe("text/javascript");
    expect((await rawRequest(host, { path: "/assets/missing-00000000.js" })).status).toBe(404);
  });
});
