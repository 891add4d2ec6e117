import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";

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
  /** The element that had the focus when the palette opened (taken once). */
  takeReturnFocus: () => HTMLElement | null;
}

const PaletteContext = createContext<CommandPaletteState | null>(null);

export function CommandPaletteProvider({ children }: { children: ReactNode }) {
  const [open, setOpenState] = useState(false);
  const [mountCount, setMountCount] = useState(0);
  const openRef = useRef(false);
  const returnFocus = useRef<HTMLElement | null>(null);
  const setOpen = useCallback((next: boolean) => {
    if (next && !openRef.current) {
      const active = typeof document === "undefined" ? null : document.activeElement;
      returnFocus.current = active instanceof HTMLElement && active !== document.body ? active : null;
    }
    openRef.current = next;
    setOpenState(next);
  }, []);
  const openPalette = useCallback(() => setOpen(true), [setOpen]);
  const closePalette = useCallback(() => setOpen(false), [setOpen]);
  const togglePalette = useCallback(() => setOpen(!openRef.current), [setOpen]);
  const takeReturnFocus = useCallback(() => {
    const element = returnFocus.current;
    returnFocus.current = null;
    return element;
  }, []);
  const registerPalette = useCallback(() => {
    setMountCount((count) => count + 1);
    return () => setMountCount((count) => count - 1);
  }, []);
  const value = useMemo(
    () => ({
      open,
      setOpen,
      openPalette,
      closePalette,
      togglePalette,
      mounted: mountCount > 0,
      registerPalette,
      takeReturnFocus,
    }),
    [open, setOpen, openPalette, closePalette, togglePalette, mountCount, registerPalette, takeReturnFocus],
  );
  return <PaletteContext.Provider value={value}>{children}</PaletteContext.Provider>;
}

export function useCommandPalette(): CommandPaletteState {
  const value = useContext(PaletteContext);
  if (!value) throw new Error("useCommandPalette must be used within a CommandPaletteProvider");
  return value;
}
