// What the composer shows in its editor's place until the editor's code has arrived: the same
// field with its placeholder (or the input's text), which takes the focus and keeps the keys typed
// into it for the editor. It is editable content, as the editor is, so that the page's shortcuts
// and Escape treat it alike; the browser's own editing is held off and the text is drawn from the
// kept keys (after the field's content, where the caret is: at the end).
import { forwardRef, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { cn } from "../../../lib/cn";
import { typedAheadOf, type TypedAhead } from "./typed-ahead";

export const EDITOR_CLASS = "agent-composer-editor max-h-[7.5rem] min-h-[1.5rem] overflow-y-auto text-sm outline-none";

interface ComposerStandInProps {
  /** The text to show: the input with the keys kept so far. */
  text: string;
  placeholder: string;
  onTyped: (typed: TypedAhead) => void;
  onEscape: () => void;
  onFocus: () => void;
  /** The focus moved from the stand-in to another element of the page. */
  onFocusLost: () => void;
}

export const ComposerStandIn = forwardRef<HTMLDivElement, ComposerStandInProps>(function ComposerStandIn(
  { text, placeholder, onTyped, onEscape, onFocus, onFocusLost },
  ref,
) {
  const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === "Escape") {
      // As in the editor: Escape here closes the sheet, and no other layer takes the same press.
      event.preventDefault();
      onEscape();
      return;
    }
    const typed = typedAheadOf(event.nativeEvent);
    if (!typed) return;
    event.preventDefault();
    onTyped(typed);
  };
  return (
    <div
      ref={ref}
      role="textbox"
      aria-multiline="true"
      aria-label={placeholder}
      contentEditable
      suppressContentEditableWarning
      spellCheck={false}
      tabIndex={0}
      className={cn(
        EDITOR_CLASS,
        "before:pointer-events-none",
        text === ""
          ? "before:float-left before:h-0 before:text-muted-foreground before:content-[attr(data-placeholder)]"
          : "before:content-[attr(data-text)]",
      )}
      data-composer-stand-in
      data-placeholder={placeholder}
      data-text={text}
      onKeyDown={onKeyDown}
      onFocus={onFocus}
      onBlur={(event) => {
        if (event.relatedTarget !== null) onFocusLost();
      }}
      onPaste={(event) => {
        const pasted = event.clipboardData.getData("text/plain");
        event.preventDefault();
        if (pasted !== "") onTyped({ kind: "paste", text: pasted });
      }}
      onDrop={(event) => event.preventDefault()}
      // Text that an input method composed is kept like typed text; whatever the browser put into
      // the field itself is taken out again (the field draws only the kept text).
      onCompositionEnd={(event) => {
        if (event.data !== "") onTyped({ kind: "text", text: event.data });
        event.currentTarget.replaceChildren();
      }}
      onInput={(event) => {
        if (!(event.nativeEvent as InputEvent).isComposing) event.currentTarget.replaceChildren();
      }}
    />
  );
});
