// The tie between a chat and one running sidecar: its session id and its event subscription. The
// subscription's events go to whichever handler is current, so a running session can change hands
// (page → background → page again) without a second subscription and without losing an event in
// between.
import { GAP_EVENT, listen } from "../../lib/platform";
import { agentShutdown, listenAgentEvents } from "./agent-api";
import { isAgentEvent, STREAM_GAP_EVENT, type AgentEvent } from "./types";

export interface SessionLink {
  readonly sessionId: string;
  /**
   * Hands every later event to `handler`; events that arrived while none was set come first. A
   * gap in the host's event stream arrives in its place among them as `STREAM_GAP_EVENT`.
   */
  attach(handler: (event: AgentEvent) => void): void;
  /** Ends the subscription (the process keeps running). */
  end(): void;
  /** Ends the subscription and stops the process. */
  shutdown(): void;
  readonly ended: boolean;
}

// Every sidecar this page still has a link to; leaving or reloading the page stops them.
const openLinks = new Set<SessionLink>();

export async function openSessionLink(sessionId: string): Promise<SessionLink> {
  let handler: ((event: AgentEvent) => void) | null = null;
  const early: AgentEvent[] = [];
  let unlisten: (() => void) | null = null;
  let ended = false;

  const link: SessionLink = {
    sessionId,
    attach(next) {
      handler = next;
      while (early.length > 0 && handler === next && !ended) next(early.shift()!);
    },
    end() {
      if (ended) return;
      ended = true;
      openLinks.delete(link);
      unlisten?.();
    },
    shutdown() {
      link.end();
      void agentShutdown(sessionId).catch(() => {});
    },
    get ended() {
      return ended;
    },
  };
  const deliver = (event: AgentEvent) => {
    if (ended) return;
    if (handler) handler(event);
    else early.push(event);
  };
  openLinks.add(link);
  try {
    // The gap is heard first, so that it is in place before any event of the session can be lost.
    const unlistenGap = await listen(GAP_EVENT, () => deliver({ type: STREAM_GAP_EVENT }));
    const unlistenSession = await listenAgentEvents(sessionId, (value) => {
      // Only the chat makes the gap event; a sidecar's line of that type is no gap.
      if (isAgentEvent(value) && value.type !== STREAM_GAP_EVENT) deliver(value);
    }).catch((error: unknown) => {
      unlistenGap();
      throw error;
    });
    unlisten = () => {
      unlistenSession();
      unlistenGap();
    };
  } catch (error) {
    openLinks.delete(link);
    throw error;
  }
  if (ended) unlisten();
  return link;
}

/** Stops every sidecar of the page; used when the page goes away. */
export function shutdownAllLinks(): void {
  for (const link of [...openLinks]) link.shutdown();
}

if (typeof window !== "undefined") {
  window.addEventListener("pagehide", shutdownAllLinks);
}
