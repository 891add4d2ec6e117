import { afterEach, describe, expect, it, vi } from "vitest";
import { escapeLayerCount, isEscapeHandled, pushEscapeLayer } from "./escape-stack";

const removers: (() => void)[] = [];
function push(handler: () => void) {
  const remove = pushEscapeLayer(handler);
  removers.push(remove);
  return remove;
}
afterEach(() => {
  while (removers.length) removers.pop()!();
});

function pressEscape(target: EventTarget = window): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key: "Escape", code: "Escape", bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
}

describe("the Escape stack", () => {
  it("closes only the layer opened last, then the one below", () => {
    const dialog = vi.fn();
    const palette = vi.fn();
    push(dialog);
    const removePalette = push(palette);
    const event = pressEscape();
    expect(palette).toHaveBeenCalledTimes(1);
    expect(dialog).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(true);
    expect(isEscapeHandled(event)).toBe(true);

    removePalette(); // the palette closed
    pressEscape();
    expect(dialog).toHaveBeenCalledTimes(1);
    expect(palette).toHaveBeenCalledTimes(1);
  });

  it("closes every pass-through layer (a menu) together with the topmost ordinary layer", () => {
    const dialog = vi.fn();
    const palette = vi.fn();
    const notice = vi.fn();
    const menu = vi.fn();
    push(dialog);
    removers.push(pushEscapeLayer(notice, { passThrough: true }));
    push(palette);
    removers.push(pushEscapeLayer(menu, { passThrough: true }));
    const event = pressEscape();
    expect(menu).toHaveBeenCalledTimes(1);
    expect(palette).toHaveBeenCalledTimes(1);
    expect(notice).toHaveBeenCalledTimes(1);
    expect(dialog).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(true);
    expect(isEscapeHandled(event)).toBe(true);
    // The calls go top down: the menu first, the notice under the palette last.
    expect(menu.mock.invocationCallOrder[0]).toBeLessThan(palette.mock.invocationCallOrder[0]!);
    expect(palette.mock.invocationCallOrder[0]).toBeLessThan(notice.mock.invocationCallOrder[0]!);
  });

  it("closes a pass-through layer alone when no ordinary layer is open", () => {
    const menu = vi.fn();
    removers.push(pushEscapeLayer(menu, { passThrough: true }));
    expect(pressEscape().defaultPrevented).toBe(true);
    expect(menu).toHaveBeenCalledTimes(1);
  });

  it("marks the press handled for listeners that run after it", () => {
    push(() => {});
    const seen: boolean[] = [];
    const late = (event: Event) => seen.push(isEscapeHandled(event));
    window.addEventListener("keydown", late);
    pressEscape(document.body);
    window.removeEventListener("keydown", late);
    expect(seen).toEqual([true]);
  });

  it("leaves a press that an element already used (default prevented), and other keys", () => {
    const layer = vi.fn();
    push(layer);
    const input = document.createElement("input");
    document.body.append(input);
    input.addEventListener("keydown", (event) => event.preventDefault(), { once: true });
    const used = pressEscape(input);
    expect(layer).not.toHaveBeenCalled();
    expect(isEscapeHandled(used)).toBe(false);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", code: "Enter" }));
    expect(layer).not.toHaveBeenCalled();
    input.remove();
  });

  it("removes a layer from the middle without disturbing the top", () => {
    const bottom = vi.fn();
    const middle = vi.fn();
    const top = vi.fn();
    push(bottom);
    const removeMiddle = push(middle);
    push(top);
    removeMiddle();
    removeMiddle(); // twice is harmless
    expect(escapeLayerCount()).toBe(2);
    pressEscape();
    expect(top).toHaveBeenCalledTimes(1);
    expect(middle).not.toHaveBeenCalled();
    expect(bottom).not.toHaveBeenCalled();
  });

  it("does nothing (and prevents nothing) without layers", () => {
    expect(escapeLayerCount()).toBe(0);
    const event = pressEscape();
    expect(event.defaultPrevented).toBe(false);
  });
});
