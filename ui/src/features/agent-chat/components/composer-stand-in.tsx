// What the composer shows in its editor's place until the editor's code has arrived: the same
// field with its placeholder (or the input's text), which takes the focus and keeps the keys typed
// into it for the editor.
import { forwardRef, Fragment, type KeyboardEvent as ReactKeyboardEvent } from "react";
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
    if (event.key === "Escape") {
      // As in the editor: Escape here closes the sheet, and no other layer takes the same press.
      if (event.nativeEvent.isComposing) return;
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
      tabIndex={0}
      className={EDITOR_CLASS}
      data-composer-stand-in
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
    >
      {text === "" ? (
        <p className="is-editor-empty" data-placeholder={placeholder} />
      ) : (
        // One paragraph with line breaks, as the editor shows typed Shift+Enter (a break at the
        // very end needs a second one to show the empty line after it).
        <p>
          {text.split("\n").map((line, index) => (
            <Fragment key={index}>
              {index > 0 && <br />}
              {line}
            </Fragment>
          ))}
          {text.endsWith("\n") && <br />}
        </p>
      )}
    </div>
  );
});
