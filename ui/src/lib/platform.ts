// The one adapter between the interface and whichever host runs it:
// - the desktop shell (WebKitGTK): calls go out through the "ipc" script message handler; answers
//   and events come back in batches through window.__quarnBridge.deliver, evaluated by the shell,
//   and are handled strictly in order; a large answer is fetched from the app's own scheme;
// - the browser host (quarn-dashboard-host): calls are POST /ipc, events arrive over
//   Server-Sent Events from GET /events, and the page's own focus/blur stand in for the
//   window's focus changes. The host numbers its events and the EventSource sends the last id
//   it saw when it reconnects, so the host replays what the page missed, or sends the event
//   "quarn://gap" with the range of ids it could no longer replay.

export type Unlisten = () => void;
export type EventHandler = (payload: unknown) => void;

export interface Platform {
  /** Calls a back-end command; resolves with its JSON result, rejects with its error value. */
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** Subscribes to an event; resolves once events reach the handler (the subscription is live). */
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  onFocusChanged(handler: (focused: boolean) => void): Unlisten;
  /** The chosen directory, or null when the picker was cancelled. */
  pickFolder(defaultPath?: string | null): Promise<string | null>;
  restart(): Promise<void>;
  startDragging(): Promise<void>;
  /** Asks the update feed; null when no newer version is offered. */
  checkUpdate(): Promise<UpdateHandle | null>;
  /** Downloads and installs the update the last check offered, reporting its progress. */
  downloadAndInstallUpdate(onEvent: (event: UpdateProgressEvent) => void): Promise<void>;
}

/** What each host provides; the rest of `Platform` is built on it. */
export type HostPlatform = Omit<Platform, "checkUpdate" | "downloadAndInstallUpdate">;

/** The update a check offers, as the shell describes it. */
export interface UpdateHandle {
  version: string;
  currentVersion: string;
  date?: string;
  /** The release notes (Markdown). */
  body?: string;
}

export type UpdateProgressEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export const UPDATE_PROGRESS_EVENT = "shell://update-progress";

/** What the desktop shell hands the page, in the order it sent it. */
export type DeliveryItem =
  | [kind: "answer", id: number, ok: boolean, value: unknown]
  | [kind: "fetch", id: number, ok: boolean, token: string]
  | [kind: "event", name: string, payload: unknown];

export interface QuarnBridge {
  deliver(items: DeliveryItem[]): void;
}

/** Where the page fetches a large answer that the desktop shell holds for it, by its token. */
export const ANSWER_PATH = "/.answer/";

/** Set by a test hook's script before the page's own; the desktop adapter puts itself there. */
export interface TestHooks {
  platform?: Platform;
}

interface IpcMessageHandler {
  postMessage(message: string): void;
}

/** The parts of the page's global object the adapter touches. */
export interface HostWindow {
  webkit?: { messageHandlers?: { ipc?: IpcMessageHandler } };
  __quarnBridge?: QuarnBridge;
  __quarnTestHooks?: TestHooks;
  fetch: typeof fetch;
  EventSource?: new (url: string, init?: EventSourceInit) => EventSourceLike;
  addEventListener(type: "focus" | "blur", listener: () => void): void;
  removeEventListener(type: "focus" | "blur", listener: () => void): void;
}

export interface EventSourceLike {
  onmessage: ((event: MessageEvent<string>) => void) | null;
  onopen: (() => void) | null;
  onerror: (() => void) | null;
  readonly readyState: number;
  close(): void;
}

/** EventSource.CLOSED: the browser gave up on the stream and does not reconnect. */
const EVENT_SOURCE_CLOSED = 2;

export const GAP_EVENT = "quarn://gap";

export const FOCUS_EVENT = "shell://focus";

class Listeners {
  private readonly byName = new Map<string, Set<EventHandler>>();

  add(name: string, handler: EventHandler): Unlisten {
    let set = this.byName.get(name);
    if (!set) {
      set = new Set();
      this.byName.set(name, set);
    }
    // Wrap so the same function listening twice gets two independent subscriptions.
    const entry: EventHandler = (payload) => handler(payload);
    set.add(entry);
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      set.delete(entry);
      if (set.size === 0) this.byName.delete(name);
    };
  }

  emit(name: string, payload: unknown): void {
    const set = this.byName.get(name);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(`listener of ${name} failed`, error);
      }
    }
  }

  get size(): number {
    return this.byName.size;
  }
}

function shellFacilities(invoke: Platform["invoke"]) {
  return {
    async pickFolder(defaultPath?: string | null): Promise<string | null> {
      const chosen = await invoke<unknown>("shell:pick_folder", { defaultPath: defaultPath ?? null });
      return typeof chosen === "string" ? chosen : null;
    },
    async restart(): Promise<void> {
      await invoke("shell:restart", {});
    },
    async startDragging(): Promise<void> {
      await invoke("shell:start_dragging", {});
    },
  };
}

export function createDesktopPlatform(win: HostWindow, ipc: IpcMessageHandler): HostPlatform {
  const pending = new Map<number, { resolve: (value: unknown) => void; reject: (error: unknown) => void }>();
  const listeners = new Listeners();
  let nextId = 1;

  const settle = (id: number, ok: boolean, value: unknown) => {
    const call = pending.get(id);
    if (!call) return; // an answer for a call of an earlier page load, or a duplicate
    pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(value);
  };

  const fetchAnswer = async (token: string): Promise<unknown> => {
    const response = await win.fetch(ANSWER_PATH + token, { cache: "no-store" });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return response.json();
  };

  // The items not handled yet, in order; while a fetched answer is on its way, those behind it wait.
  let queue: DeliveryItem[] = [];
  let head = 0;
  let fetching = false;
  const pump = () => {
    while (!fetching && head < queue.length) {
      const item = queue[head++]!;
      if (item[0] === "answer") {
        settle(item[1], item[2], item[3]);
      } else if (item[0] === "event") {
        listeners.emit(item[1], item[2]);
      } else {
        const [, id, ok, token] = item;
        fetching = true;
        void fetchAnswer(token)
          .then(
            (value) => settle(id, ok, value),
            (error: unknown) =>
              settle(id, false, `the answer could not be read: ${error instanceof Error ? error.message : String(error)}`),
          )
          .finally(() => {
            fetching = false;
            pump();
          });
      }
    }
    if (head === queue.length) {
      queue = [];
      head = 0;
    }
  };

  win.__quarnBridge = {
    deliver(items) {
      for (const item of items) queue.push(item);
      pump();
    },
  };

  const invoke = <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
      try {
        ipc.postMessage(JSON.stringify({ id, cmd, args }));
      } catch (error) {
        pending.delete(id);
        reject(error instanceof Error ? error.message : String(error));
      }
    });

  return {
    invoke,
    // The bridge delivers events from the moment a listener is registered.
    listen: async (event, handler) => listeners.add(event, handler),
    onFocusChanged: (handler) => listeners.add(FOCUS_EVENT, (payload) => handler(payload === true)),
    ...shellFacilities(invoke),
  };
}

interface IpcAnswer {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

function isIpcAnswer(body: unknown): body is IpcAnswer {
  return typeof body === "object" && body !== null && typeof (body as IpcAnswer).ok === "boolean";
}

export function createBrowserPlatform(win: HostWindow): HostPlatform {
  const listeners = new Listeners();
  let source: EventSourceLike | null = null;
  // Settles when the current stream has first opened (or failed for good).
  let opened: Promise<void> = Promise.resolve();

  const openStream = (): Promise<void> => {
    if (source) return opened;
    if (!win.EventSource) return Promise.reject("this page cannot receive the host's events");
    const stream = new win.EventSource("/events", { withCredentials: true });
    source = stream;
    opened = new Promise<void>((resolve, reject) => {
      stream.onopen = () => resolve();
      stream.onerror = () => {
        // A stream that is only reconnecting keeps its subscriptions; one the browser gave up on
        // (the host refused it) is dropped, and the next listener opens a new one.
        if (stream.readyState !== EVENT_SOURCE_CLOSED) return;
        if (source === stream) source = null;
        stream.close();
        reject("the host's event stream could not be opened");
      };
    });
    stream.onmessage = (message) => {
      let parsed: unknown;
      try {
        parsed = JSON.parse(message.data);
      } catch {
        return;
      }
      if (typeof parsed !== "object" || parsed === null) return;
      const { event, payload } = parsed as { event?: unknown; payload?: unknown };
      if (typeof event === "string") listeners.emit(event, payload);
    };
    return opened;
  };

  const closeStreamIfUnused = () => {
    if (listeners.size === 0 && source) {
      source.close();
      source = null;
    }
  };

  const invoke = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    const response = await win.fetch("/ipc", {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ cmd, args }),
    });
    if (!response.ok) throw `${cmd}: the host answered HTTP ${response.status}`;
    const body: unknown = await response.json();
    if (!isIpcAnswer(body)) throw `${cmd}: the host sent a malformed answer`;
    if (!body.ok) throw body.error;
    return body.value as T;
  };

  return {
    invoke,
    async listen(event, handler) {
      const unlisten = listeners.add(event, handler);
      const stop = () => {
        unlisten();
        closeStreamIfUnused();
      };
      try {
        await openStream();
      } catch (error) {
        stop();
        throw error;
      }
      return stop;
    },
    onFocusChanged(handler) {
      const onFocus = () => handler(true);
      const onBlur = () => handler(false);
      win.addEventListener("focus", onFocus);
      win.addEventListener("blur", onBlur);
      return () => {
        win.removeEventListener("focus", onFocus);
        win.removeEventListener("blur", onBlur);
      };
    },
    ...shellFacilities(invoke),
  };
}

// The self-update calls are the same in both hosts: a call each, and the progress as events.
function updateFacilities(host: HostPlatform) {
  return {
    async checkUpdate(): Promise<UpdateHandle | null> {
      return (await host.invoke<UpdateHandle | null>("shell:update_check", {})) ?? null;
    },
    async downloadAndInstallUpdate(onEvent: (event: UpdateProgressEvent) => void): Promise<void> {
      // Listening first: the progress events come before the call's answer.
      const unlisten = await host.listen(UPDATE_PROGRESS_EVENT, (payload) => onEvent(payload as UpdateProgressEvent));
      try {
        await host.invoke("shell:update_download_and_install", {});
      } finally {
        unlisten();
      }
    },
  };
}

export function createPlatform(win: HostWindow): Platform {
  const ipc = win.webkit?.messageHandlers?.ipc;
  const host = ipc ? createDesktopPlatform(win, ipc) : createBrowserPlatform(win);
  const created = { ...host, ...updateFacilities(host) };
  if (ipc && win.__quarnTestHooks) win.__quarnTestHooks.platform = created;
  return created;
}

let current: Platform | null = null;

/** The adapter for the page this runs in, created on first use. */
export function platform(): Platform {
  current ??= createPlatform(window as unknown as HostWindow);
  return current;
}

export const invoke: Platform["invoke"] = (cmd, args) => platform().invoke(cmd, args);
export const listen: Platform["listen"] = (event, handler) => platform().listen(event, handler);
export const onFocusChanged: Platform["onFocusChanged"] = (handler) => platform().onFocusChanged(handler);
export const pickFolder: Platform["pickFolder"] = (defaultPath) => platform().pickFolder(defaultPath);
export const restart: Platform["restart"] = () => platform().restart();
export const startDragging: Platform["startDragging"] = () => platform().startDragging();
export const checkUpdate: Platform["checkUpdate"] = () => platform().checkUpdate();
export const downloadAndInstallUpdate: Platform["downloadAndInstallUpdate"] = (onEvent) =>
  platform().downloadAndInstallUpdate(onEvent);

// The desktop shell may evaluate __quarnBridge.event before the first call; define it at load.
if (typeof window !== "undefined" && (window as unknown as HostWindow).webkit?.messageHandlers?.ipc) {
  platform();
}
