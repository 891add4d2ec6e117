import { describe, expect, it } from "vitest";
import { streamingBlocks } from "./markdown-blocks";

describe("streamingBlocks", () => {
  it.each([
    ["one paragraph", "Just words", ["Just words"]],
    ["paragraphs at blank lines", "One.\n\nTwo.\n\n\nThree", ["One.\n", "Two.\n\n", "Three"]],
    ["a trailing blank line keeps the block open", "One.\n\n", ["One.\n\n"]],
    ["no cut inside a fenced block", "```ts\na\n\nb\n```\n\nAfter", ["```ts\na\n\nb\n```\n", "After"]],
    ["an open fence runs to the end", "Intro\n\n~~~\ncode\n\nmore", ["Intro\n", "~~~\ncode\n\nmore"]],
    ["a shorter fence does not close a longer one", "````\n```\n\nx\n````\n\nEnd", ["````\n```\n\nx\n````\n", "End"]],
    ["no cut before a list item or indented line", "- a\n\n- b\n\n  more of b\n\nNext", ["- a\n\n- b\n\n  more of b\n", "Next"]],
    ["no cut before a quote", "Text\n\n> quoted", ["Text\n\n> quoted"]],
  ])("%s", (_case, text, blocks) => {
    expect(streamingBlocks(text)).toEqual(blocks);
    expect(streamingBlocks(text).join("\n")).toBe(text);
  });

  it("keeps finished blocks the same text while the last one grows", () => {
    const reply = "First part.\n\nSecond **part** grows";
    const before = streamingBlocks(reply.slice(0, 20));
    const after = streamingBlocks(reply);
    expect(after[0]).toBe(before[0]);
  });
});
