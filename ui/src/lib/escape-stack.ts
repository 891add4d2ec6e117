// Escape closes only the topmost open layer (palette, menu, dialog, sheet, notice). Layers push
// themselves while open; one window listener hands each Escape press to the layer opened last,
// suppresses the key's default action and marks the event handled, so that no other listener
// acts on the same press. Listeners of their own should skip events that `isEscapeHandled`.
//
// The listener sits on the window in the bubbling phase: an element that uses Escape itself (an
// editor's suggestion list, a text field's own undo) sees the press first, and when it prevents
// the default action the layers leave the press alone.

type EscapeHandler = (event: KeyboardEvent) => void;

interface Layer {
  onEscape: EscapeHandler;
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
  const top = layers[layers.length - 1];
  if (!top) return;
  handled.add(event);
  event.preventDefault();
  top.onEscape(event);
}

/** Adds a layer on top; the returned function removes it (wherever it then lies in the stack). */
export function pushEscapeLayer(onEscape: EscapeHandler): () => void {
  const layer: Layer = { onEscape };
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
