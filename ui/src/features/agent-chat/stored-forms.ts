// The stored form of each message, made once: messages never change once made (the reducer
// replaces a message it changes), so a long conversation saved after every turn costs its new
// messages, not all of them again, and a save can tell the messages the database already holds
// from the others by identity.
import { normaliseMessages } from "./stored-messages";
import type { AgentSession, ChatMessage } from "./types";
import { wellFormed } from "./well-formed";

const storedForms = new WeakMap<ChatMessage, ChatMessage>();
// Records already checked and in their stored form: read back as they are.
const storedRecords = new WeakSet<object>();

export function storedMessage(message: ChatMessage): ChatMessage {
  let stored = storedForms.get(message);
  if (!stored) {
    stored = wellFormed(normaliseMessages([message])[0]!);
    storedForms.set(message, stored);
    // A stored form is its own stored form: a conversation restored from a saved snapshot is
    // recognised as what the database holds.
    storedForms.set(stored, stored);
  }
  return stored;
}

/** Whether normalising the message would keep it as it is. */
function isInStoredForm(message: ChatMessage): boolean {
  if (message.streaming !== undefined) return false;
  const tool = message.tool?.status;
  if (tool !== undefined && tool !== "done" && tool !== "denied") return false;
  const question = message.question?.status;
  return question === undefined || question === "answered" || question === "cancelled";
}

/**
 * Takes messages read back from the database as their own stored forms where they are in that
 * form already. Their texts came as JSON from the back end, which writes UTF-8 and never an
 * escaped surrogate, so they are well-formed without a walk through every string.
 */
export function adoptStoredMessages(messages: readonly ChatMessage[]): void {
  for (const message of messages) if (isInStoredForm(message)) storedForms.set(message, message);
}

export function markStoredRecord(record: AgentSession): AgentSession {
  storedRecords.add(record);
  return record;
}

export function isStoredRecord(value: unknown): value is AgentSession {
  return typeof value === "object" && value !== null && storedRecords.has(value);
}
