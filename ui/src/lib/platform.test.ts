import { describe, expect, it, vi } from "vitest";
import { createPlatform, GAP_EVENT, type EventSourceLike, type HostWindow, type QuarnBridge, type TestHooks } from "./platform";

type Listener = () => void;

function fakeWindowEvents() {
  const handlers = new Map<string, Set<Listener>>();
  return {
    addEventListener(type: string, listener: Listener) {
      if (!handlers.has(type)) handlers.set(type, new Set());
      handlers.get(type)!.add(listener);
    },
    removeEventListener(type: string, listener: Listener) {
      handlers.get(type)?.delete(listener);
    },
    fire(type: string) {
      for (const listener of handlers.get(type) ?? []) listener();
    },
  };
}

function desktopHost(fetchAnswer: (url: string) => Promise<Response> = () => Promise.reject(new Error("no fetch"))) {
  const posted: { id: number; cmd: string; args: unknown }[] = [];
  const events = fakeWindowEvents();
  const fetched: { url: string; init?: RequestInit }[] = [];
  const win: HostWindow = {
    webkit: {
      messageHandlers: {
        ipc: { postMessage: (text: string) => posted.push(JSON.parse(text)) },
      },
    },
    fetch: vi.fn((url: string, init?: RequestInit) => {
      fetched.push({ url, init });
      return fetchAnswer(url);
    }) as unknown as typeof fetch,
    addEventListener: events.addEventListener,
    removeEventListener: events.removeEventListener,
  };
  const platform = createPlatform(win);
  const bridge = () => win.__quarnBridge as QuarnBridge;
  const answer = (id: number, ok: boolean, value: unknown) => bridge().deliver([["answer", id, ok, value]]);
  const event = (name: string, payload: unknown) => bridge().deliver([["event", name, payload]]);
  return { win, posted, platform, bridge, answer, event, fetched };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

class FakeEventSource implements EventSourceLike {
  static instances: FakeEventSource[] = [];
  onmessage: ((event: MessageEvent<string>) => void) | null = null;
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  readyState = 0;
  closed = false;
  constructor(
    readonly url: string,
    readonly init?: EventSourceInit,
  ) {
    FakeEventSource.instances.push(this);
  }
  close() {
    this.closed = true;
  }
  deliver(data: string) {
    this.onmessage?.({ data } as MessageEvent<string>);
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
  fail(readyState: number) {
    this.readyState = readyState;
    this.onerror?.();
  }
}

// Lets pending promise callbacks run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function browserHost(answer: (body: { cmd: string; args: unknown }) => Response) {
  FakeEventSource.instances = [];
  const requests: { url: string; init: RequestInit }[] = [];
  const events = fakeWindowEvents();
  const win: HostWindow = {
    fetch: (async (url: string, init: RequestInit) => {
      requests.push({ url, init });
      return answer(JSON.parse(String(init.body)));
    }) as typeof fetch,
    EventSource: FakeEventSource,
    addEventListener: events.addEventListener,
    removeEventListener: events.removeEventListener,
  };
  return { win, requests, events, platform: createPlatform(win) };
}

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

describe("desktop host", () => {
  it("pairs answers with calls by id, in any order, and defines the bridge at creation", async () => {
    const { posted, platform, bridge, answer } = desktopHost();
    expect(bridge()).toBeDefined();
    const first = platform.invoke("get_app_state");
    const second = platform.invoke("ignore_project", { path: "/p" });
    expect(posted.map((m) => [m.cmd, m.args])).toEqual([
      ["get_app_state", {}],
      ["ignore_project", { path: "/p" }],
    ]);
    expect(posted[0]!.id).not.toBe(posted[1]!.id);
    answer(posted[1]!.id, false, "no such project");
    answer(posted[0]!.id, true, { dev_root: null });
    await expect(first).resolves.toEqual({ dev_root: null });
    await expect(second).rejects.toBe("no such project");
  });

  it("ignores unknown and repeated answers", async () => {
    const { posted, platform, answer } = desktopHost();
    const call = platform.invoke("get_home_dir");
    answer(999, true, "stray");
    answer(posted[0]!.id, true, "/home/a");
    answer(posted[0]!.id, false, "late duplicate");
    await expect(call).resolves.toBe("/home/a");
  });

  it("routes events to listeners until they unlisten; focus comes from the shell event", async () => {
    const { platform, event } = desktopHost();
    const seen: unknown[] = [];
    const focus: boolean[] = [];
    const unlisten = await platform.listen("agent://x", (p) => seen.push(p));
    const unfocus = platform.onFocusChanged((f) => focus.push(f));
    event("agent://x", { n: 1 });
    event("other", { n: 2 });
    event("shell://focus", false);
    event("shell://focus", true);
    unlisten();
    unlisten();
    unfocus();
    event("agent://x", { n: 3 });
    event("shell://focus", false);
    expect(seen).toEqual([{ n: 1 }]);
    expect(focus).toEqual([false, true]);
  });

  it("maps the shell facilities to their shell: calls", async () => {
    const { posted, platform, answer } = desktopHost();
    const picked = platform.pickFolder("/home/a");
    const cancelled = platform.pickFolder();
    answer(posted[0]!.id, true, "/home/a/dev");
    answer(posted[1]!.id, true, null);
    await expect(picked).resolves.toBe("/home/a/dev");
    await expect(cancelled).resolves.toBeNull();
    expect(posted.map((m) => [m.cmd, m.args])).toEqual([
      ["shell:pick_folder", { defaultPath: "/home/a" }],
      ["shell:pick_folder", { defaultPath: null }],
    ]);
  });

  it("handles a batch in order, a fetched answer holding back what comes after it", async () => {
    const body = deferred<Response>();
    const { posted, platform, bridge, fetched } = desktopHost(() => body.promise);
    const seen: string[] = [];
    await platform.listen("agent://a", (p) => seen.push(`event ${String(p)}`));
    const large = platform.invoke("get_app_state").then((v) => seen.push(`state ${JSON.stringify(v)}`));
    const small = platform.invoke("get_home_dir").then((v) => seen.push(`home ${String(v)}`));
    bridge().deliver([
      ["event", "agent://a", "one"],
      ["fetch", posted[0]!.id, true, "t0k3n"],
      ["event", "agent://a", "two"],
    ]);
    bridge().deliver([["answer", posted[1]!.id, true, "/home/a"]]);
    await settle();
    expect(seen).toEqual(["event one"]);
    expect(fetched).toEqual([{ url: "/.answer/t0k3n", init: { cache: "no-store" } }]);
    body.resolve(json({ projects: [1, 2] }));
    await Promise.all([large, small]);
    expect(seen).toEqual(["event one", 'state {"projects":[1,2]}', "event two", "home /home/a"]);
  });

  it("rejects a call whose answer cannot be fetched, and goes on with the rest", async () => {
    const answers = [Promise.resolve(json("gone", 404)), Promise.reject(new Error("network down"))];
    const { posted, platform, bridge } = desktopHost(() => answers.shift()!);
    const missing = platform.invoke("get_app_state");
    const failed = platform.invoke("load_all_agent_sessions");
    const after = platform.invoke("get_home_dir");
    bridge().deliver([
      ["fetch", posted[0]!.id, true, "a"],
      ["fetch", posted[1]!.id, true, "b"],
      ["answer", posted[2]!.id, true, "/home/a"],
    ]);
    await expect(missing).rejects.toBe("the answer could not be read: HTTP 404");
    await expect(failed).rejects.toBe("the answer could not be read: network down");
    await expect(after).resolves.toBe("/home/a");
  });

  it("a fetched error value rejects the call with it", async () => {
    const { posted, platform, bridge } = desktopHost(() => Promise.resolve(json("a long error")));
    const call = platform.invoke("get_app_state");
    bridge().deliver([["fetch", posted[0]!.id, false, "e"]]);
    await expect(call).rejects.toBe("a long error");
  });

  it("hands itself to a test hook's script that asked for it", () => {
    const hooks: TestHooks = {};
    const win: HostWindow = {
      webkit: { messageHandlers: { ipc: { postMessage: () => {} } } },
      __quarnTestHooks: hooks,
      fetch: vi.fn() as unknown as typeof fetch,
      addEventListener: () => {},
      removeEventListener: () => {},
    };
    const platform = createPlatform(win);
    expect(hooks.platform).toBe(platform);
  });
});

describe("browser host", () => {
  it("posts calls to /ipc with credentials and unwraps the answer", async () => {
    const { platform, requests } = browserHost(({ cmd }) =>
      cmd === "get_app_state" ? json({ ok: true, value: { projects: [] } }) : json({ ok: false, error: "boom" }),
    );
    await expect(platform.invoke("get_app_state")).resolves.toEqual({ projects: [] });
    await expect(platform.invoke("scan_projects", { a: 1 })).rejects.toBe("boom");
    expect(requests[0]!.url).toBe("/ipc");
    expect(requests[0]!.init.method).toBe("POST");
    expect(requests[0]!.init.credentials).toBe("same-origin");
    expect(JSON.parse(String(requests[1]!.init.body))).toEqual({ cmd: "scan_projects", args: { a: 1 } });
  });

  it.each([
    ["a refusal", () => new Response("forbidden", { status: 403 }), /HTTP 403/],
    ["a malformed answer", () => json({ value: 1 }), /malformed/],
  ])("rejects on %s", async (_name, answer, message) => {
    const { platform } = browserHost(answer);
    await expect(platform.invoke("get_app_state")).rejects.toMatch(message);
  });

  it("opens one event stream for all listeners and closes it when the last one leaves", async () => {
    const { platform } = browserHost(() => json({ ok: true, value: null }));
    const a: unknown[] = [];
    const b: unknown[] = [];
    const listeningA = platform.listen("x", (p) => a.push(p));
    const listeningB = platform.listen("y", (p) => b.push(p));
    expect(FakeEventSource.instances).toHaveLength(1);
    const stream = FakeEventSource.instances[0]!;
    expect(stream.url).toBe("/events");
    stream.open();
    const [offA, offB] = await Promise.all([listeningA, listeningB]);
    stream.deliver(JSON.stringify({ event: "x", payload: [1] }));
    stream.deliver("not json");
    stream.deliver(JSON.stringify({ event: "y", payload: "two" }));
    offA();
    expect(stream.closed).toBe(false);
    offB();
    expect(stream.closed).toBe(true);
    expect(a).toEqual([[1]]);
    expect(b).toEqual(["two"]);
  });

  it("resolves a subscription only once the stream is open; a reconnect keeps it", async () => {
    const { platform } = browserHost(() => json({ ok: true, value: null }));
    let live = false;
    const seen: unknown[] = [];
    const listening = platform
      .listen("agent://a", (p) => seen.push(p))
      .then((off) => {
        live = true;
        return off;
      });
    const stream = FakeEventSource.instances[0]!;
    stream.fail(0); // connecting again: still waiting
    await settle();
    expect(live).toBe(false);
    stream.open();
    const off = await listening;
    // The host's gap event reaches its listeners like any other.
    const gaps: unknown[] = [];
    const offGaps = await platform.listen(GAP_EVENT, (p) => gaps.push(p));
    stream.deliver(JSON.stringify({ event: GAP_EVENT, payload: { from: 3, to: 9 } }));
    stream.deliver(JSON.stringify({ event: "agent://a", payload: "line" }));
    expect(gaps).toEqual([{ from: 3, to: 9 }]);
    expect(seen).toEqual(["line"]);
    off();
    offGaps();
    expect(stream.closed).toBe(true);
  });

  it("rejects a subscription when the host refuses the stream, and opens a new one next time", async () => {
    const { platform } = browserHost(() => json({ ok: true, value: null }));
    const refused = platform.listen("agent://a", () => {});
    FakeEventSource.instances[0]!.fail(2);
    await expect(refused).rejects.toMatch("event stream");
    expect(FakeEventSource.instances[0]!.closed).toBe(true);
    const again = platform.listen("agent://a", () => {});
    expect(FakeEventSource.instances).toHaveLength(2);
    FakeEventSource.instances[1]!.open();
    await expect(again).resolves.toBeTypeOf("function");
  });

  it("takes focus changes from the page's focus and blur", () => {
    const { platform, events } = browserHost(() => json({ ok: true, value: null }));
    const seen: boolean[] = [];
    const off = platform.onFocusChanged((f) => seen.push(f));
    events.fire("blur");
    events.fire("focus");
    off();
    events.fire("blur");
    expect(seen).toEqual([false, true]);
  });

  it("treats a picker answer that is not a text as cancelled", async () => {
    const { platform, requests } = browserHost(() => json({ ok: true, value: 42 }));
    await expect(platform.pickFolder("")).resolves.toBeNull();
    expect(JSON.parse(String(requests[0]!.init.body))).toEqual({
      cmd: "shell:pick_folder",
      args: { defaultPath: "" },
    });
  });
});
