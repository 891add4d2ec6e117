// Stored conversations for the chat benchmarks: a long one of tool calls with large results
// between questions and Markdown answers, and the plain history of a long chat.

const TOOL_RESULTS = 100;
const TOOL_RESULT_BYTES = 100 * 1024;

export const LONG_CHAT = { toolResults: TOOL_RESULTS, toolResultBytes: TOOL_RESULT_BYTES };

function toolResult(i) {
  const entries = [];
  let size = 0;
  for (let n = 0; size < TOOL_RESULT_BYTES; n += 1) {
    const entry = { path: `src/module-${i}/file-${n}.ts`, line: n * 7, text: `export function handler${n}(input) { return input.map((x) => x * ${n}); }` };
    size += JSON.stringify(entry).length + 1;
    entries.push(entry);
  }
  return { matches: entries };
}

function reply(i) {
  return [
    `Answer ${i}: the board reads its layout from **the cache** and writes it back after every move.`,
    "",
    `- first, the column order for issue #${i % 40}`,
    "- then the cards, one after another",
    "",
    "```ts",
    `const layout${i} = readLayout(cache);`,
    "```",
    "",
    "That is why a stale cache shows the old order until the refresh lands.",
  ].join("\n");
}

/**
 * `count` messages: questions and Markdown answers, with 100 Grep calls of 100 KB results spread
 * evenly among them. 5,000 messages serialise to about 10.9 MB.
 */
export function longConversation(count) {
  const messages = [];
  const toolEvery = Math.floor(count / TOOL_RESULTS);
  let tools = 0;
  for (let i = 0; messages.length < count; i += 1) {
    const n = messages.length;
    if (n % toolEvery === Math.floor(toolEvery / 2) && tools < TOOL_RESULTS) {
      tools += 1;
      messages.push({
        id: `toolu_${n}`,
        role: "tool",
        content: "",
        tool: { name: "Grep", input: { pattern: `handler${n}`, path: "src" }, summary: `handler${n} in src`, status: "done", result: toolResult(n) },
      });
    } else if (i % 2 === 0) {
      messages.push({ id: `m${n + 1}`, role: "user", content: `Question ${i}: why does the board forget its order after a refresh?`, at: 1.7e12 + n });
    } else {
      messages.push({ id: `m${n + 1}`, role: "assistant", content: reply(i), at: 1.7e12 + n });
    }
  }
  return messages;
}

/** Ten messages of the same kinds, one of them a tool call with a 100 KB result. */
export function shortConversation() {
  return longConversation(10).map((message) => (message.role === "tool" ? { ...message, tool: { ...message.tool, result: toolResult(0) } } : message));
}

/**
 * `count` messages of a plain chat: questions, answers and a file read every fifth exchange.
 * 5,000 messages serialise to about 1.1 MB.
 */
export function chatHistory(count) {
  const messages = [];
  for (let i = 0; messages.length < count; i += 1) {
    messages.push({ id: `m${2 * i + 1}`, role: "user", content: `Question ${i}: ${"why does the board ".repeat(4)}`, at: 1e12 + i });
    messages.push({ id: `m${2 * i + 2}`, role: "assistant", content: `Answer ${i}. ${"Because the layout ".repeat(12)}`, at: 1e12 + i });
    if (i % 5 === 0) {
      messages.push({
        id: `tool-${i}`,
        role: "tool",
        content: "",
        tool: { name: "Read", input: { file_path: `/src/file-${i}.ts` }, summary: `…/src/file-${i}.ts`, status: "done" },
      });
    }
  }
  return messages.slice(0, count);
}
