// Escape closes the topmost open layer (palette, dialog, sheet). Layers push themselves while
// open; one window listener hands each Escape press to the layer opened last, suppresses the key's
// default action and marks the event handled, so that no other listener acts on the same press.
// Listeners of their own should skip events that `isEscapeHandled`.
//
// A small popup that stands beside the layers (the settings menu, the update notice) is a
// pass-through layer: every Escape closes it, wherever it lies in the stack, and the same press
// still closes the topmost ordinary layer. So one Escape with the menu open over the palette
// closes both.
//
// The listener sits on the window in the bubbling phase: an element that uses Escape itself (an
// editor's suggestion list, a text field's own undo) sees the press first, and when it prevents
// the default action the layers leave the press alone.

type EscapeHandler = (event: KeyboardEvent) => void;

interface Layer {
  onEscape: EscapeHandler;
  passThrough: boolean;
}

export interface EscapeLayerOptions {
  /** Closes on every Escape and lets the press go on to the topmost ordinary layer. */
  passThrough?: boolean;
}

const layers: Layer[] = [];
const handled = new WeakSet<Event>();
let listening: Window | null = null;

export function isEscapeHandled(event: Event): boolean {
  return handled.has(event);
}

function onKeyDown(event: KeyboardEvent) {
  if (event.key !== "Escape" && event.code !== "Escape") return;
  if (event.defaultPrevented || handled.has(event) || event.isComposing) return;
  let top: Layer | undefined;
  for (const layer of layers) if (!layer.passThrough) top = layer;
  // Top down: the pass-through layers above the top ordinary one, that one, those below it.
  const closing = layers.filter((layer) => layer.passThrough || layer === top).reverse();
  if (closing.length === 0) return;
  handled.add(event);
  event.preventDefault();
  for (const layer of closing) layer.onEscape(event);
}

/** Adds a layer on top; the returned function removes it (wherever it then lies in the stack). */
export function pushEscapeLayer(onEscape: EscapeHandler, options: EscapeLayerOptions = {}): () => void {
  const layer: Layer = { onEscape, passThrough: options.passThrough ?? false };
  layers.push(layer);
  if (!listening && typeof window !== "undefined") {
    listening = window;
    window.addEventListener("keydown", onKeyDown);
  }
  return () => {
    const at = layers.indexOf(layer);
    if (at !== -1) layers.splice(at, 1);
    if (layers.length === 0 && listening) {
      listening.removeEventListener("keydown", onKeyDown);
      listening = null;
    }
  };
}

export function escapeLayerCount(): number {
  return layers.length;
}
