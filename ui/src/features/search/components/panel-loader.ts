// Loads the palette's panel on demand and keeps it once loaded. A failed load is logged and tried
// again the next time the panel is asked for.
import type { ComponentType } from "react";
import { onDemand } from "../../../lib/on-demand";

export type PanelComponent = ComponentType<{ onClose: () => void }>;

export interface PanelLoader {
  /** The panel when its code has arrived, else null. */
  loaded(): PanelComponent | null;
  /** Resolves with the panel, or with null when its code could not be loaded. */
  load(): Promise<PanelComponent | null>;
}

export function createPanelLoader(importer: () => Promise<{ PalettePanel: PanelComponent }>): PanelLoader {
  const code = onDemand(() => importer().then((module) => module.PalettePanel));
  return {
    loaded: code.loaded,
    load: () =>
      code.load().catch((error: unknown) => {
        console.error("loading the command palette failed", error);
        return null;
      }),
  };
}

export const palettePanel = createPanelLoader(() => import("./palette-panel"));
