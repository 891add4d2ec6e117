// Keys typed into the composer in the moment between the chat's opening and its editor's arrival:
// kept in order and handed to the editor once it is there, so that nothing typed is lost.
import type { EditorView } from "@tiptap/pm/view";

/** A character typed, text pasted, or an editing key that the editor acts on (send, line break, delete). */
export type TypedAhead =
  | { kind: "text"; text: string }
  | { kind: "paste"; text: string }
  | { kind: "key"; key: "Enter" | "Backspace"; shiftKey: boolean };

type KeyPress = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey" | "isComposing">;

/** What a key press adds, or null for a key the editor would not take (shortcuts, Tab, Escape, arrows). */
export function typedAheadOf(event: KeyPress): TypedAhead | null {
  if (event.isComposing || event.ctrlKey || event.metaKey) return null;
  // One character, whatever the modifiers that made it (Option on a Mac keyboard gives letters too).
  if ([...event.key].length === 1) return { kind: "text", text: event.key };
  if ((event.key === "Enter" || event.key === "Backspace") && !event.altKey)
    return { kind: "key", key: event.key, shiftKey: event.shiftKey };
  return null;
}

/** The text as it reads after the kept keys (an Enter that would send leaves it as it is). */
export function typedAheadText(start: string, keys: readonly TypedAhead[]): string {
  let text = start;
  for (const item of keys) {
    if (item.kind !== "key") text += item.text;
    else if (item.key === "Backspace") text = [...text].slice(0, -1).join("");
    else if (item.shiftKey) text += "\n";
  }
  return text;
}

/** Deletes what lies just before an empty selection, as the browser does for a plain Backspace. */
function deleteBackward(view: EditorView) {
  const { empty, $from, from } = view.state.selection;
  const before = $from.nodeBefore;
  if (!empty || !before) return;
  let size = before.nodeSize;
  if (before.isText) {
    const text = before.text ?? "";
    const last = text.charCodeAt(text.length - 1);
    size = text.length > 1 && last >= 0xdc00 && last <= 0xdfff ? 2 : 1;
  }
  view.dispatch(view.state.tr.delete(from - size, from));
}

/** Plays the kept keys into the editor at its selection, in order, through its own key handling. */
export function replayTypedAhead(view: EditorView, keys: readonly TypedAhead[]): void {
  for (const item of keys) {
    if (item.kind === "text") {
      view.dispatch(view.state.tr.insertText(item.text));
      continue;
    }
    if (item.kind === "paste") {
      view.pasteText(item.text);
      continue;
    }
    const event = new KeyboardEvent("keydown", { key: item.key, shiftKey: item.shiftKey, bubbles: true, cancelable: true });
    const handled = view.someProp("handleKeyDown", (handle) => handle(view, event)) ?? false;
    if (!handled && item.key === "Backspace") deleteBackward(view);
  }
}
