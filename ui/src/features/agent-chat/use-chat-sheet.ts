// The chat sheet's own state: whether it is open and how wide it is, with the key that toggles it.
import { useCallback, useMemo, useState } from "react";
import { useHotkeys } from "react-hotkeys-hook";
import { readSheetWidth, storeSheetWidth } from "./sheet-width";

export interface ChatSheet {
  isOpen: boolean;
  open: () => void;
  close: () => void;
  toggle: () => void;
  width: number;
  /** Clamps the width and stores it. */
  setWidth: (width: number) => void;
}

/** Both chat keys also act from a form field or an editor, and keep the key's default action from happening. */
export const CHAT_HOTKEY_OPTIONS = { enableOnFormTags: true, enableOnContentEditable: true, preventDefault: true } as const;

export function useChatSheet(): ChatSheet {
  const [isOpen, setOpen] = useState(false);
  const [width, setWidthState] = useState(readSheetWidth);
  const open = useCallback(() => setOpen(true), []);
  const close = useCallback(() => setOpen(false), []);
  const toggle = useCallback(() => setOpen((value) => !value), []);
  const setWidth = useCallback((next: number) => setWidthState(storeSheetWidth(next)), []);
  useHotkeys("mod+j", toggle, CHAT_HOTKEY_OPTIONS, [toggle]);
  return useMemo(() => ({ isOpen, open, close, toggle, width, setWidth }), [isOpen, open, close, toggle, width, setWidth]);
}
