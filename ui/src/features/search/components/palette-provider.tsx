import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";

export interface CommandPaletteState {
  open: boolean;
  setOpen: (open: boolean) => void;
  openPalette: () => void;
  closePalette: () => void;
  togglePalette: () => void;
  /** Whether a palette is mounted to show the open state (not on the error page). */
  mounted: boolean;
  /** Called by the palette while mounted; returns the unregistration. */
  registerPalette: () => () => void;
}

const PaletteContext = createContext<CommandPaletteState | null>(null);

export function CommandPaletteProvider({ children }: { children: ReactNode }) {
  const [open, setOpen] = useState(false);
  const [mountCount, setMountCount] = useState(0);
  const openPalette = useCallback(() => setOpen(true), []);
  const closePalette = useCallback(() => setOpen(false), []);
  const togglePalette = useCallback(() => setOpen((value) => !value), []);
  const registerPalette = useCallback(() => {
    setMountCount((count) => count + 1);
    return () => setMountCount((count) => count - 1);
  }, []);
  const value = useMemo(
    () => ({ open, setOpen, openPalette, closePalette, togglePalette, mounted: mountCount > 0, registerPalette }),
    [open, openPalette, closePalette, togglePalette, mountCount, registerPalette],
  );
  return <PaletteContext.Provider value={value}>{children}</PaletteContext.Provider>;
}

export function useCommandPalette(): CommandPaletteState {
  const value = useContext(PaletteContext);
  if (!value) throw new Error("useCommandPalette must be used within a CommandPaletteProvider");
  return value;
}
