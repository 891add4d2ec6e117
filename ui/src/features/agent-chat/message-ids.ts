// Ids of the messages the user sends and of their reply placeholders: "m" and a counter shared by
// every chat of the page, starting at 1 after each load.
import type { ChatMessage } from "./types";

let counter = 0;

export function nextMessageId(): string {
  counter += 1;
  return `m${counter}`;
}

/** Moves the counter above the highest "m" id of restored messages, so no new id repeats one. */
export function reserveMessageIds(messages: readonly ChatMessage[]): void {
  for (const message of messages) {
    const match = /^m(\d+)$/.exec(message.id);
    if (match) counter = Math.max(counter, Number(match[1]));
  }
}

/** For tests: the counter as after a fresh load. */
export function resetMessageIdsForTest(): void {
  counter = 0;
}
