// The composer's editor: paragraphs, line breaks and "#" issue mentions with their picker, kept in
// step with the controller's input. Its code (the editor framework among it) is fetched when the
// chat is first opened (composer.tsx).
import Document from "@tiptap/extension-document";
import HardBreak from "@tiptap/extension-hard-break";
import Paragraph from "@tiptap/extension-paragraph";
import Text from "@tiptap/extension-text";
import { Extension } from "@tiptap/core";
import { Placeholder, UndoRedo } from "@tiptap/extensions";
import { EditorContent, useEditor, type Editor } from "@tiptap/react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { mentionsToText, parseMentions, type MentionLookup, type MentionSegment } from "../../../lib/mentions";
import { MentionPicker, type PickerKeyHandler } from "./mention-picker";
import { docToSegments, MentionNode, segmentsToDoc } from "./mention-node";
import { mentionSuggestion, type ActiveMention, type MentionBridge } from "./mention-suggestion";
import { EDITOR_CLASS } from "./composer-stand-in";

/** What the composer around the editor reads from it. */
export interface ComposerEditorHandle {
  /** The content's segments, or null when the editor is gone. */
  segments(): MentionSegment[] | null;
  clear(): void;
  focusEnd(): void;
  editor: Editor;
}

export interface ComposerEditorProps {
  input: string;
  setInput: (text: string) => void;
  lookup: MentionLookup;
  placeholder: string;
  projectPath: string | null;
  /** Enter without the picker shown. */
  onSend: () => void;
  /** Escape without the picker shown. */
  onEscape: () => void;
  /** The editor, once its view is in the page (in the same commit), and null when it goes. */
  onReady: (handle: ComposerEditorHandle | null) => void;
}

export function ComposerEditor({
  input,
  setInput,
  lookup,
  placeholder,
  projectPath,
  onSend,
  onEscape,
  onReady,
}: ComposerEditorProps) {
  const [mention, setMention] = useState<ActiveMention | null>(null);
  const mentionRef = useRef<ActiveMention | null>(null);
  const pickerKeys = useRef<PickerKeyHandler | null>(null);
  const produced = useRef(input);

  const bridge = useRef<MentionBridge>({
    onChange: (next) => {
      mentionRef.current = next;
      setMention(next);
    },
    onKeyDown: (event) => pickerKeys.current?.(event) ?? false,
  });

  // The newest callbacks for the editor's key bindings, which are made once.
  const sendRef = useRef(onSend);
  sendRef.current = onSend;
  const escapeRef = useRef(onEscape);
  escapeRef.current = onEscape;

  const keys = useMemo(
    () =>
      Extension.create({
        name: "composerKeys",
        addKeyboardShortcuts() {
          return {
            Enter: () => {
              if (mentionRef.current) return false;
              sendRef.current();
              return true;
            },
            // Escape closes the sheet (while the picker is shown, it closes only the picker).
            Escape: () => {
              if (mentionRef.current) return false;
              escapeRef.current();
              return true;
            },
          };
        },
      }),
    [],
  );

  // The editor is made once; its placeholder and label read the text of the current language.
  const placeholderRef = useRef(placeholder);
  placeholderRef.current = placeholder;

  const editor = useEditor({
    extensions: [
      Document,
      Paragraph,
      Text,
      HardBreak,
      UndoRedo,
      Placeholder.configure({ placeholder: () => placeholderRef.current }),
      MentionNode,
      mentionSuggestion(bridge),
      keys,
    ],
    content: segmentsToDoc(parseMentions(input, lookup)),
    editorProps: {
      attributes: () => ({
        class: EDITOR_CLASS,
        "aria-label": placeholderRef.current,
        role: "textbox",
        "aria-multiline": "true",
      }),
    },
    onUpdate: ({ editor: current }) => {
      const text = mentionsToText(docToSegments(current.getJSON()));
      produced.current = text;
      setInput(text);
    },
  });

  // Told in the commit that put the editor's view into the page (its content's own mount runs
  // first), so that the composer hands over the focus before any further key press arrives.
  const readyRef = useRef(onReady);
  readyRef.current = onReady;
  useLayoutEffect(() => {
    if (!editor || editor.isDestroyed) return;
    const current = editor;
    readyRef.current({
      editor: current,
      segments: () => (current.isDestroyed ? null : docToSegments(current.getJSON())),
      clear: () => {
        produced.current = "";
        current.commands.clearContent(false);
      },
      focusEnd: () => {
        if (current.isDestroyed) return;
        // At once, not in the next frame as the editor's own focus command does: a key pressed
        // in between would reach no field.
        current.commands.setTextSelection(current.state.doc.content.size);
        current.view.focus();
      },
    });
    return () => readyRef.current(null);
  }, [editor]);

  // Input set from outside (cleared by a send, restored, ...) replaces the content quietly.
  // The editor may already be destroyed when these run: while the sheet is hidden (its content
  // waiting for code or data) the editor hook lets its editor go, and the effects run again with
  // the editor it makes next once the sheet shows again.
  useEffect(() => {
    if (!editor || editor.isDestroyed || input === produced.current) return;
    produced.current = input;
    editor.commands.setContent(segmentsToDoc(parseMentions(input, lookup)), { emitUpdate: false });
  }, [editor, input, lookup]);

  // Another language: an empty update draws the placeholder and the label anew.
  useEffect(() => {
    if (!editor || editor.isDestroyed) return;
    editor.view.dispatch(editor.state.tr.setMeta("addToHistory", false));
  }, [editor, placeholder]);

  return (
    <>
      <EditorContent editor={editor} />
      {mention && editor && (
        <MentionPicker
          query={mention.query}
          clientRect={mention.clientRect}
          projectPath={projectPath}
          onPick={mention.pick}
          keyHandler={pickerKeys}
        />
      )}
    </>
  );
}
