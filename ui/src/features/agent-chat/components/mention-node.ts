// The composer's inline issue mention and the conversion between the editor's document and the
// mention segments that a sent message carries.
import { mergeAttributes, Node, type JSONContent } from "@tiptap/core";
import type { MentionSegment } from "../../../lib/mentions";
import { mentionChipClass } from "../../../components/mention-chip";

export const MentionNode = Node.create({
  name: "mention",
  group: "inline",
  inline: true,
  atom: true,
  selectable: true,
  draggable: false,

  addAttributes() {
    return {
      id: {
        default: null,
        parseHTML: (element) => element.getAttribute("data-mention-id"),
        renderHTML: (attributes) => (attributes.id ? { "data-mention-id": attributes.id } : {}),
      },
      shortId: {
        default: null,
        parseHTML: (element) => element.getAttribute("data-mention-short"),
        renderHTML: (attributes) => (attributes.shortId ? { "data-mention-short": attributes.shortId } : {}),
      },
    };
  },

  parseHTML() {
    return [{ tag: "span[data-mention-id]" }];
  },

  renderHTML({ node, HTMLAttributes }) {
    return [
      "span",
      mergeAttributes(HTMLAttributes, { class: mentionChipClass, "data-mention": "" }),
      `#${node.attrs.shortId ?? ""}`,
    ];
  },

  renderText({ node }) {
    return `#${node.attrs.shortId ?? ""}`;
  },
});

function pushText(segments: MentionSegment[], value: string): void {
  if (value === "") return;
  const last = segments[segments.length - 1];
  if (last?.type === "text") last.value += value;
  else segments.push({ type: "text", value });
}

function attrText(value: unknown): string {
  return typeof value === "string" ? value : value === null || value === undefined ? "" : String(value);
}

/** Paragraphs joined by line feeds; mentions as mention segments; everything else as text. */
export function docToSegments(doc: JSONContent): MentionSegment[] {
  const segments: MentionSegment[] = [];
  (doc.content ?? []).forEach((paragraph, index) => {
    if (index > 0) pushText(segments, "\n");
    for (const node of paragraph.content ?? []) {
      if (node.type === "mention") {
        segments.push({ type: "mention", shortId: attrText(node.attrs?.shortId), id: attrText(node.attrs?.id) });
      } else if (node.type === "hardBreak") {
        pushText(segments, "\n");
      } else if (node.type === "text") {
        pushText(segments, node.text ?? "");
      }
    }
  });
  return segments;
}

/** One paragraph: line feeds become hard breaks, mentions mention nodes. */
export function segmentsToDoc(segments: readonly MentionSegment[]): JSONContent {
  const content: JSONContent[] = [];
  for (const segment of segments) {
    if (segment.type === "mention") {
      content.push({ type: "mention", attrs: { id: segment.id, shortId: segment.shortId } });
      continue;
    }
    segment.value.split("\n").forEach((piece, index) => {
      if (index > 0) content.push({ type: "hardBreak" });
      if (piece !== "") content.push({ type: "text", text: piece });
    });
  }
  return { type: "doc", content: [content.length > 0 ? { type: "paragraph", content } : { type: "paragraph" }] };
}
