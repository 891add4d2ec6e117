import { describe, expect, it } from "vitest";
import { detectMac, matchesShortcut, SHORTCUTS, shortcutLabel, type KeyEventLike } from "./platform-keys";

function key(code: string, key: string, held: Partial<KeyEventLike> = {}): KeyEventLike & { key: string } {
  return { code, key, metaKey: false, ctrlKey: false, shiftKey: false, altKey: false, ...held };
}

describe("shortcut matching by physical key", () => {
  it.each([
    // Layouts where the key at K's position types something else still open the palette.
    {
      what: "Russian layout: л at the K position",
      event: key("KeyK", "л", { ctrlKey: true }),
      shortcut: SHORTCUTS.palette,
      mac: false,
      hit: true,
    },
    {
      what: "Dvorak: t at the K position",
      event: key("KeyK", "t", { metaKey: true }),
      shortcut: SHORTCUTS.palette,
      mac: true,
      hit: true,
    },
    {
      what: "Dvorak: k typed at the V position is not K",
      event: key("KeyV", "k", { ctrlKey: true }),
      shortcut: SHORTCUTS.palette,
      mac: false,
      hit: false,
    },
    {
      what: "German layout: comma key",
      event: key("Comma", ",", { ctrlKey: true }),
      shortcut: SHORTCUTS.menu,
      mac: false,
      hit: true,
    },
    {
      what: "shift+comma types ; on German, still not mod+comma",
      event: key("Comma", ";", { ctrlKey: true, shiftKey: true }),
      shortcut: SHORTCUTS.menu,
      mac: false,
      hit: false,
    },
    {
      what: "shifted letter reports upper case key",
      event: key("KeyH", "H", { ctrlKey: true, shiftKey: true }),
      shortcut: SHORTCUTS.home,
      mac: false,
      hit: true,
    },
    {
      what: "Cyrillic р at the H position with shift",
      event: key("KeyH", "Р", { metaKey: true, shiftKey: true }),
      shortcut: SHORTCUTS.home,
      mac: true,
      hit: true,
    },
    {
      what: "mod+h without shift is not mod+shift+h",
      event: key("KeyH", "h", { ctrlKey: true }),
      shortcut: SHORTCUTS.home,
      mac: false,
      hit: false,
    },
    {
      what: "off macOS the command key is not mod",
      event: key("KeyK", "k", { metaKey: true }),
      shortcut: SHORTCUTS.palette,
      mac: false,
      hit: false,
    },
    {
      what: "on macOS the control key is not mod",
      event: key("KeyK", "k", { ctrlKey: true }),
      shortcut: SHORTCUTS.palette,
      mac: true,
      hit: false,
    },
    {
      what: "an extra option key does not match",
      event: key("KeyK", "˚", { metaKey: true, altKey: true }),
      shortcut: SHORTCUTS.palette,
      mac: true,
      hit: false,
    },
    {
      what: "both control and command held does not match",
      event: key("KeyK", "k", { metaKey: true, ctrlKey: true }),
      shortcut: SHORTCUTS.palette,
      mac: true,
      hit: false,
    },
    {
      what: "a press during text composition does not match",
      event: key("KeyK", "Process", { ctrlKey: true, isComposing: true }),
      shortcut: SHORTCUTS.palette,
      mac: false,
      hit: false,
    },
  ])("$what", ({ event, shortcut, mac, hit }) => {
    expect(matchesShortcut(event, shortcut, mac)).toBe(hit);
  });
});

describe("key caps", () => {
  it.each([
    { shortcut: SHORTCUTS.palette, mac: "⌘K", other: "Ctrl+K" },
    { shortcut: SHORTCUTS.home, mac: "⌘⇧H", other: "Ctrl+Shift+H" },
    { shortcut: SHORTCUTS.menu, mac: "⌘,", other: "Ctrl+," },
    { shortcut: SHORTCUTS.paletteScope, mac: "⌘⇧A", other: "Ctrl+Shift+A" },
  ])("$mac on macOS, $other elsewhere", ({ shortcut, mac, other }) => {
    expect(shortcutLabel(shortcut, true)).toBe(mac);
    expect(shortcutLabel(shortcut, false)).toBe(other);
  });

  it.each([
    { nav: { platform: "MacIntel" }, mac: true },
    { nav: { userAgentData: { platform: "macOS" }, platform: "" }, mac: true },
    { nav: { platform: "Linux x86_64" }, mac: false },
    { nav: { platform: "iPhone" }, mac: false },
    { nav: undefined, mac: false },
  ])("platform $nav is macOS: $mac", ({ nav, mac }) => {
    expect(detectMac(nav)).toBe(mac);
  });
});
