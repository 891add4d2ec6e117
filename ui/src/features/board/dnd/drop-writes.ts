// The writes of one drop and how long its card stays pending.
import type { BoardOrder } from "../../issues";

/** A dropped card shows as pending at least this long, so a fast write still reads as a change. */
export const MIN_PENDING_MS = 450;

export function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export interface DropWrites {
  layout: BoardOrder;
  id: string;
  status: string | null;
  askReason: boolean;
  writeLayout: (layout: BoardOrder) => Promise<unknown>;
  writeStatus: (id: string, status: string, reason?: string) => Promise<unknown>;
  /** Asks for a close reason: the trimmed text (possibly empty), or null when cancelled. */
  confirmClose?: () => Promise<string | null>;
  /** Started when the card was dropped. */
  minimum: Promise<void>;
}

/**
 * Carries out a drop: asks for a close reason first when needed, then sends the layout and the
 * status change together. Resolves true once both succeeded and the minimum pending time is over,
 * false at once when the dialog was cancelled or either write failed.
 */
export async function runDropWrites(drop: DropWrites): Promise<boolean> {
  let reason: string | undefined;
  if (drop.askReason && drop.confirmClose) {
    const answer = await drop.confirmClose();
    if (answer === null) return false;
    reason = answer === "" ? undefined : answer;
  }
  const writes: Promise<unknown>[] = [drop.writeLayout(drop.layout)];
  if (drop.status !== null) writes.push(drop.writeStatus(drop.id, drop.status, reason));
  try {
    await Promise.all(writes);
  } catch {
    return false;
  }
  await drop.minimum;
  return true;
}
