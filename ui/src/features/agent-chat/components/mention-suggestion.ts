// The editor extension behind "#" mentions: it reports the typed query and the caret's place to
// the composer, which shows the picker, and inserts the chosen issue as a mention node.
import { Extension, type Editor, type Range } from "@tiptap/core";
import { PluginKey } from "@tiptap/pm/state";
import Suggestion from "@tiptap/suggestion";

export interface ActiveMention {
  query: string;
  clientRect: (() => DOMRect | null) | null | undefined;
  pick: (issue: { id: string; shortId: string }) => void;
}

export interface MentionBridge {
  /** The suggestion started or changed (a value) or ended (null). */
  onChange: (active: ActiveMention | null) => void;
  /** A key press while the picker is shown; true when the picker consumed it. */
  onKeyDown: (event: KeyboardEvent) => boolean;
}

const mentionSuggestionKey = new PluginKey("mentionSuggestion");

function insertMention(editor: Editor, range: Range, issue: { id: string; shortId: string }) {
  editor
    .chain()
    .focus()
    .insertContentAt(range, [
      { type: "mention", attrs: { id: issue.id, shortId: issue.shortId } },
      { type: "text", text: " " },
    ])
    .run();
}

export function mentionSuggestion(bridge: { current: MentionBridge }) {
  return Extension.create({
    name: "mentionSuggestion",
    addProseMirrorPlugins() {
      const report = (props: {
        query: string;
        clientRect?: (() => DOMRect | null) | null;
        command: (issue: { id: string; shortId: string }) => void;
      }) => bridge.current.onChange({ query: props.query, clientRect: props.clientRect, pick: props.command });
      return [
        Suggestion<never, { id: string; shortId: string }>({
          editor: this.editor,
          pluginKey: mentionSuggestionKey,
          char: "#",
          // "#" counts at the start of a text run (a line, or after a mention or a break) or after a space.
          allowedPrefixes: [" "],
          items: () => [],
          command: ({ editor, range, props }) => insertMention(editor, range, props),
          render: () => ({
            onStart: report,
            onUpdate: report,
            onExit: () => bridge.current.onChange(null),
            // Escape is consumed by the suggestion itself, which then ends.
            onKeyDown: ({ event }) => (event.key === "Escape" ? true : bridge.current.onKeyDown(event)),
          }),
        }),
      ];
    },
  });
}
