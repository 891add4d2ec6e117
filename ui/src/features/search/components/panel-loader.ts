// Loads the palette's panel on demand and keeps it once loaded. A failed load is logged and tried
// again the next time the panel is asked for.
import type { ComponentType } from "react";

export type PanelComponent = ComponentType<{ onClose: () => void }>;

export interface PanelLoader {
  /** The panel when its code has arrived, else null. */
  loaded(): PanelComponent | null;
  /** Resolves with the panel, or with null when its code could not be loaded. */
  load(): Promise<PanelComponent | null>;
}

export function createPanelLoader(importer: () => Promise<{ PalettePanel: PanelComponent }>): PanelLoader {
  let panel: PanelComponent | null = null;
  let pending: Promise<PanelComponent | null> | null = null;
  return {
    loaded: () => panel,
    load() {
      pending ??= importer().then(
        (module) => (panel = module.PalettePanel),
        (error: unknown) => {
          console.error("loading the command palette failed", error);
          pending = null;
          return null;
        },
      );
      return pending;
    },
  };
}

export const palettePanel = createPanelLoader(() => import("./palette-panel"));

// Without an idle callback (the desktop web view has none), the panel is fetched this long after
// the first frame, when the start's own work is done.
const IDLE_FALLBACK_MS = 500;

/** Runs `task` once the page has drawn its next frame and then has nothing else to do. */
export function whenIdleAfterPaint(task: () => void): () => void {
  let frame: number | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let idle: number | undefined;
  const afterFrame = () => {
    if (typeof requestIdleCallback === "function") idle = requestIdleCallback(task, { timeout: 2000 });
    else timer = setTimeout(task, IDLE_FALLBACK_MS);
  };
  if (typeof requestAnimationFrame === "function") frame = requestAnimationFrame(() => (timer = setTimeout(afterFrame, 0)));
  else timer = setTimeout(afterFrame, 0);
  return () => {
    if (frame !== undefined) cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
    if (idle !== undefined) cancelIdleCallback(idle);
  };
}
