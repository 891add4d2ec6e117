// A reply that is still streaming grows only at its end. Cut into blocks at blank lines, its
// finished blocks stay the same text from delta to delta, so only the last one has to be parsed
// again. A cut is made only where the next block starts a fresh top-level block (not inside a
// fenced code block, not before an indented line or a list item, which may continue what came
// before); the whole reply is parsed in one piece once it has ended.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const CONTINUES = /^(\s|[-*+]\s|\d{1,9}[.)]\s|>)/;

/** The text cut into blocks, each with the blank lines after it; joined with line feeds they give the text back. */
export function streamingBlocks(text: string): string[] {
  const lines = text.split("\n");
  const blocks: string[] = [];
  let start = 0;
  let fence: string | null = null;
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i]!;
    const marker = FENCE.exec(line)?.[1];
    if (marker) {
      if (fence === null) fence = marker[0]!.repeat(marker.length);
      else if (marker[0] === fence[0] && marker.length >= fence.length) fence = null;
      continue;
    }
    if (fence !== null || line.trim() !== "") continue;
    // A run of blank lines ends at the next line with text.
    let next = i + 1;
    while (next < lines.length && lines[next]!.trim() === "") next += 1;
    if (next >= lines.length) break;
    const following = lines[next]!;
    if (CONTINUES.test(following) || i === start) {
      i = next - 1;
      continue;
    }
    blocks.push(lines.slice(start, next).join("\n"));
    start = next;
    i = next - 1;
  }
  blocks.push(lines.slice(start).join("\n"));
  return blocks;
}
