// The browser host with damaged or hostile input: a session database and a state file that cannot
// be read are moved aside and the host starts all the same; stopping the host leaves the session
// database whole in its one file; a board order that is no board order is refused unwritten.
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  truncateSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { dataDirOf, ipc, rawRequest, startHost, type RunningHost } from "./host";

let homes: string[] = [];
let running: RunningHost[] = [];

function newHome(): string {
  const home = mkdtempSync(path.join(tmpdir(), "quarn-e2e-recovery-"));
  homes.push(home);
  mkdirSync(dataDirOf(home), { recursive: true });
  return home;
}

async function start(home: string): Promise<RunningHost> {
  const host = await startHost({ home });
  running.push(host);
  return host;
}

async function stop(host: RunningHost) {
  running = running.filter((h) => h !== host);
  await host.stop();
}

afterEach(async () => {
  for (const host of running) await host.stop();
  running = [];
  for (const home of homes) rmSync(home, { recursive: true, force: true });
  homes = [];
});

/** The files of the data directory whose names begin with `prefix`, with their bytes. */
function filesNamed(dataDir: string, prefix: string): Map<string, Buffer> {
  const out = new Map<string, Buffer>();
  for (const name of readdirSync(dataDir)) {
    if (name.startsWith(prefix)) out.set(name, readFileSync(path.join(dataDir, name)));
  }
  return out;
}

function session(n: number) {
  const messages = [{ id: "m", role: "user", content: "x".repeat(300) }];
  return { sdkSessionId: `s${n}`, cost: 0.5, updatedAt: 1_700_000_000_000 + n, messages };
}

async function call(host: RunningHost, cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const answer = await ipc(host, cmd, args);
  if (!answer.ok) throw new Error(`${cmd}: ${String(answer.error)}`);
  return answer.value;
}

describe("start-up with files that cannot be read", () => {
  it("moves a session database that is no database and a state file that is not UTF-8 aside, and starts", async () => {
    const home = newHome();
    const dataDir = dataDirOf(home);
    const garbage = Buffer.from(Array.from({ length: 5000 }, (_, i) => (i * 7919) % 251));
    const state = Buffer.concat([Buffer.from('{"dev_root":"/dev/'), Buffer.from([0xe9, 0xff]), Buffer.from('"}')]);
    writeFileSync(path.join(dataDir, "sessions.db"), garbage);
    writeFileSync(path.join(dataDir, "state.json"), state);

    const host = await start(home);
    expect(await call(host, "get_app_state")).toMatchObject({ dev_root: null, projects: [] });
    const sessionsAside = filesNamed(dataDir, "sessions.db.corrupt-");
    expect([...sessionsAside.values()]).toEqual([garbage]);
    const stateAside = filesNamed(dataDir, "state.json.corrupt-");
    expect([...stateAside.values()]).toEqual([state]);

    await call(host, "save_agent_session", { scopeKey: "project:/p", session: session(1) });
    expect(Object.keys((await call(host, "load_all_agent_sessions")) as object)).toEqual(["project:/p"]);
  });

  it("leaves the session database whole in its file on stop, and moves it aside once it is cut short", async () => {
    const home = newHome();
    const dataDir = dataDirOf(home);
    const db = path.join(dataDir, "sessions.db");
    let host = await start(home);
    for (let i = 0; i < 300; i++) {
      await call(host, "save_agent_session", { scopeKey: `project:/p${i}`, session: session(i) });
    }
    expect(statSync(`${db}-wal`).size).toBeGreaterThan(0);
    await stop(host);
    // The log is folded back into the file and removed: the file alone is the whole database.
    expect(existsSync(`${db}-wal`)).toBe(false);
    expect(existsSync(`${db}-shm`)).toBe(false);
    host = await start(home);
    expect(Object.keys((await call(host, "load_all_agent_sessions")) as object)).toHaveLength(300);
    await stop(host);

    truncateSync(db, Math.floor(statSync(db).size / 2));
    const cut = readFileSync(db);
    host = await start(home);
    expect([...filesNamed(dataDir, "sessions.db.corrupt-").values()]).toEqual([cut]);
    expect(await call(host, "load_all_agent_sessions")).toEqual({});
    await call(host, "save_agent_session", { scopeKey: "project:/new", session: session(1) });
    expect(Object.keys((await call(host, "load_all_agent_sessions")) as object)).toEqual(["project:/new"]);
  });
});

describe("board writes", () => {
  it("refuses an order of nested copies with nothing written, and stores a board's order", async () => {
    const host = await start(newHome());
    const project = path.join(host.home, "project");
    const stateFile = path.join(host.dataDir, "state.json");
    let nested: unknown = "x";
    for (let i = 0; i < 125; i++) nested = [nested];
    const copies = Array.from({ length: 4200 }, () => nested);
    const body = JSON.stringify({ cmd: "set_board_order", args: { projectPath: project, order: copies } });
    expect(body.length).toBeGreaterThan(1_000_000);
    const response = await rawRequest(host, {
      method: "POST",
      path: "/ipc",
      headers: { "X-Token": host.token, "Content-Type": "application/json" },
      body,
    });
    expect(response.status).toBe(200);
    const answer = JSON.parse(response.body) as { ok: boolean; error: string };
    expect(answer.ok).toBe(false);
    expect(answer.error).toMatch(/^invalid args `order` for command `set_board_order`: /);
    expect(existsSync(stateFile)).toBe(false);

    const order = { inbox: ["qd-2"], ready: [], in_progress: ["qd-1"], done: ["qd-3"] };
    await call(host, "set_board_order", { projectPath: project, order });
    const cache = (await call(host, "get_cached_issues", { projectPath: project })) as { order: unknown };
    expect(cache.order).toEqual(order);
    expect(statSync(stateFile).size).toBeLessThan(2000);
  });
});
