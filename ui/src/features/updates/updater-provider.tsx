import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText } from "../../lib/error-text";
import { checkUpdate, downloadAndInstallUpdate, restart, type UpdateHandle } from "../../lib/platform";
import { CHECK_INTERVAL_MS, FIRST_CHECK_DELAY_MS, mayCheck, type UpdateInfo, type UpdateState } from "./update-state";

export interface Updater {
  state: UpdateState;
  checkNow(): Promise<void>;
  installUpdate(): Promise<void>;
  relaunchApp(): Promise<void>;
}

const UpdaterContext = createContext<Updater | null>(null);

function infoOf(update: UpdateHandle): UpdateInfo {
  const info: UpdateInfo = { version: update.version, currentVersion: update.currentVersion };
  if (update.date !== undefined && update.date !== null) info.date = update.date;
  if (update.body !== undefined && update.body !== null) info.notes = update.body;
  return info;
}

/** Checks for an update shortly after start and every six hours, and installs one on request. */
export function UpdaterProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<UpdateState>({ phase: "idle" });
  // The timers and the actions read these, never a state captured by an earlier render.
  const current = useRef<UpdateState>(state);
  const busy = useRef(false);
  const pending = useRef<UpdateHandle | null>(null);

  const publish = useCallback((next: UpdateState) => {
    current.current = next;
    setState(next);
  }, []);

  const checkNow = useCallback(async () => {
    if (busy.current || !mayCheck(current.current.phase)) return;
    busy.current = true;
    publish({ phase: "checking" });
    try {
      const update = await checkUpdate();
      pending.current = update;
      publish(update ? { phase: "available", info: infoOf(update) } : { phase: "up-to-date" });
    } catch (error) {
      publish({ phase: "error", message: errorText(error) });
    } finally {
      busy.current = false;
    }
  }, [publish]);

  const installUpdate = useCallback(async () => {
    const update = pending.current;
    if (!update || busy.current) return;
    busy.current = true;
    const info = infoOf(update);
    let downloaded = 0;
    let total: number | null = null;
    publish({ phase: "downloading", info, downloaded, total });
    try {
      await downloadAndInstallUpdate((event) => {
        if (event.event === "Started") {
          total = event.data.contentLength ?? null;
        } else if (event.event === "Progress") {
          downloaded += event.data.chunkLength;
        } else {
          return;
        }
        publish({ phase: "downloading", info, downloaded, total });
      });
      publish({ phase: "ready", info });
    } catch (error) {
      publish({ phase: "error", message: errorText(error) });
    } finally {
      busy.current = false;
    }
  }, [publish]);

  const relaunchApp = useCallback(async () => {
    await restart().catch(() => undefined);
  }, []);

  useEffect(() => {
    const first = setTimeout(() => void checkNow(), FIRST_CHECK_DELAY_MS);
    const periodic = setInterval(() => void checkNow(), CHECK_INTERVAL_MS);
    return () => {
      clearTimeout(first);
      clearInterval(periodic);
    };
  }, [checkNow]);

  const value = useMemo(() => ({ state, checkNow, installUpdate, relaunchApp }), [state, checkNow, installUpdate, relaunchApp]);
  return <UpdaterContext.Provider value={value}>{children}</UpdaterContext.Provider>;
}

/** The update state and its actions; null outside `UpdaterProvider`. */
export function useUpdater(): Updater | null {
  return useContext(UpdaterContext);
}
