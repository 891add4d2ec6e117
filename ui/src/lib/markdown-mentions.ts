// The mention pass of the Markdown view: every "#shortid" in text becomes a `mention` element
// holding that text, except inside inline code and code blocks.
import type { Element, ElementContent, Root, RootContent } from "hast";
import { parseMentions } from "./mentions";

const acceptEvery = (candidate: string) => candidate;
const UNTOUCHED = new Set(["code", "pre"]);

function splitText(value: string): ElementContent[] | null {
  const segments = parseMentions(value, acceptEvery);
  if (!segments.some((segment) => segment.type === "mention")) return null;
  return segments.map((segment): ElementContent =>
    segment.type === "text"
      ? { type: "text", value: segment.value }
      : {
          type: "element",
          tagName: "mention",
          properties: {},
          children: [{ type: "text", value: `#${segment.shortId}` }],
        },
  );
}

function markChildren(node: Root | Element): void {
  const next: (RootContent | ElementContent)[] = [];
  for (const child of node.children) {
    if (child.type === "text") {
      const pieces = splitText(child.value);
      if (pieces) {
        next.push(...pieces);
        continue;
      }
    } else if (child.type === "element" && !UNTOUCHED.has(child.tagName)) {
      markChildren(child);
    }
    next.push(child);
  }
  node.children = next as typeof node.children;
}

export function markMentions() {
  return (tree: Root) => {
    markChildren(tree);
  };
}
