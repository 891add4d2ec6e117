// The search and command palette: its opening shortcut and open state are there from the start;
// the panel with the command menu is loaded the first time the palette opens, or in an idle moment
// after the first paint, whichever comes first. Opened before its code has arrived, the palette
// shows as soon as it has (unless it was closed meanwhile).
import { useEffect, useRef, useState } from "react";
import { afterDrawWhenIdle } from "../../../lib/idle-after-draw";
import { SHORTCUTS } from "../../../lib/platform-keys";
import { useEscapeLayer } from "../../../lib/use-escape-layer";
import { useShortcut } from "../../../lib/use-shortcut";
import { palettePanel, type PanelComponent } from "./panel-loader";
import { useCommandPalette } from "./palette-provider";
import { useSearchWarmUp } from "./search-warm-up";

// Without an idle callback (the desktop web view has none), the panel is fetched this long after
// the first frame, when the start's own work is done.
const PANEL_FALLBACK_MS = 500;

function usePalettePanel(open: boolean): PanelComponent | null {
  const [panel, setPanel] = useState<PanelComponent | null>(palettePanel.loaded);
  useEffect(() => {
    if (panel) return;
    let live = true;
    const take = (loaded: PanelComponent | null) => {
      if (live && loaded) setPanel(() => loaded);
    };
    if (open) {
      void palettePanel.load().then(take);
      return () => {
        live = false;
      };
    }
    const cancel = afterDrawWhenIdle(() => void palettePanel.load().then(take), PANEL_FALLBACK_MS);
    return () => {
      live = false;
      cancel();
    };
  }, [open, panel]);
  return panel;
}

/** The search and command palette: its opening shortcut, and the overlay while open. */
export function CommandPalette() {
  const { open, togglePalette, closePalette, registerPalette, takeReturnFocus } = useCommandPalette();
  useEffect(() => registerPalette(), [registerPalette]);
  // Closing gives the focus back to where it was (a dialog's text field under the palette), unless
  // the choice made moved it elsewhere.
  const wasOpen = useRef(open);
  useEffect(() => {
    if (wasOpen.current && !open) {
      const back = takeReturnFocus();
      const active = document.activeElement;
      if (back?.isConnected && (active === null || active === document.body)) back.focus();
    }
    wasOpen.current = open;
  }, [open, takeReturnFocus]);
  useShortcut(SHORTCUTS.palette, togglePalette, { inTextFields: true });
  useEscapeLayer(open, closePalette);
  const Panel = usePalettePanel(open);
  useSearchWarmUp();
  return open && Panel ? <Panel onClose={closePalette} /> : null;
}
