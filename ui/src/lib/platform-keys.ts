// Keyboard shortcuts by physical key (`KeyboardEvent.code`), so the same key position works on
// every layout; "mod" is the command key on macOS and the control key elsewhere. The key caps
// shown for a shortcut follow the platform too.

export interface Shortcut {
  /** The physical key, as `KeyboardEvent.code` names it ("KeyK", "Comma"). */
  code: string;
  mod?: boolean;
  shift?: boolean;
  alt?: boolean;
}

export interface KeyEventLike {
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  isComposing?: boolean;
}

interface NavigatorLike {
  platform?: string;
  userAgentData?: { platform?: string };
  userAgent?: string;
}

export function detectMac(nav: NavigatorLike | undefined): boolean {
  if (!nav) return false;
  const platform = nav.userAgentData?.platform || nav.platform || nav.userAgent || "";
  return /mac/i.test(platform) && !/iphone|ipad|ipod/i.test(platform);
}

let mac: boolean | null = null;

/** Whether this runs on macOS (computed once). */
export function isMac(): boolean {
  mac ??= detectMac(typeof navigator === "undefined" ? undefined : (navigator as NavigatorLike));
  return mac;
}

/** Held modifiers must be exactly those the shortcut names; the key is matched by its position. */
export function matchesShortcut(event: KeyEventLike, shortcut: Shortcut, onMac: boolean = isMac()): boolean {
  if (event.isComposing) return false;
  if (event.code !== shortcut.code) return false;
  const mod = onMac ? event.metaKey : event.ctrlKey;
  const other = onMac ? event.ctrlKey : event.metaKey;
  return mod === !!shortcut.mod && !other && event.shiftKey === !!shortcut.shift && event.altKey === !!shortcut.alt;
}

const KEY_NAMES: Record<string, string> = {
  Comma: ",",
  Period: ".",
  Slash: "/",
  Escape: "esc",
  Enter: "↵",
  Space: "Space",
};

function keyName(code: string): string {
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  return KEY_NAMES[code] ?? code;
}

/** The key caps of a shortcut: "⌘⇧H" on macOS, "Ctrl+Shift+H" elsewhere. */
export function shortcutLabel(shortcut: Shortcut, onMac: boolean = isMac()): string {
  const key = keyName(shortcut.code);
  if (onMac) return `${shortcut.mod ? "⌘" : ""}${shortcut.alt ? "⌥" : ""}${shortcut.shift ? "⇧" : ""}${key}`;
  const parts: string[] = [];
  if (shortcut.mod) parts.push("Ctrl");
  if (shortcut.alt) parts.push("Alt");
  if (shortcut.shift) parts.push("Shift");
  parts.push(key);
  return parts.join("+");
}

/** The interface's keyboard map, in one place so that a key cap and its binding agree. */
export const SHORTCUTS = {
  palette: { code: "KeyK", mod: true },
  home: { code: "KeyH", mod: true, shift: true },
  menu: { code: "Comma", mod: true },
  paletteScope: { code: "KeyA", mod: true, shift: true },
  chatSheet: { code: "KeyJ", mod: true },
  newAgentSession: { code: "KeyJ", mod: true, shift: true },
} as const satisfies Record<string, Shortcut>;
