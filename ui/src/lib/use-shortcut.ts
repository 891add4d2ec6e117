import { useEffect, useRef } from "react";
import { matchesShortcut, type Shortcut } from "./platform-keys";

export interface ShortcutOptions {
  enabled?: boolean;
  /** Also while the focus is in a text field or editable content (default false). */
  inTextFields?: boolean;
  /** Leave presses whose default action another handler already suppressed (default false). */
  skipHandled?: boolean;
}

/**
 * Whether key presses on this target are typing: text fields, selects, editable content, and
 * fields the page draws itself as a text box (the chat's field before its editor has loaded).
 */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (typeof Element === "undefined" || !(target instanceof Element)) return false;
  if (target.closest("input, textarea, select, [role='textbox']")) return true;
  return target.closest("[contenteditable]:not([contenteditable='false'])") !== null;
}

/** Binds a shortcut on the window for as long as the caller is mounted; its default is suppressed. */
export function useShortcut(
  shortcut: Shortcut,
  handler: (event: KeyboardEvent) => void,
  { enabled = true, inTextFields = false, skipHandled = false }: ShortcutOptions = {},
): void {
  const current = useRef(handler);
  current.current = handler;
  const { code, mod, shift, alt } = shortcut;
  useEffect(() => {
    if (!enabled) return;
    const bound: Shortcut = { code, mod, shift, alt };
    const onKeyDown = (event: KeyboardEvent) => {
      if (skipHandled && event.defaultPrevented) return;
      if (!matchesShortcut(event, bound)) return;
      if (!inTextFields && isTypingTarget(event.target)) return;
      event.preventDefault();
      current.current(event);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [enabled, inTextFields, skipHandled, code, mod, shift, alt]);
}
