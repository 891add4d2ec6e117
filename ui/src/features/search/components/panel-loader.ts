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
