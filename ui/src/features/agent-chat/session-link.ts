// The tie between a chat and one running sidecar: its session id and its event subscription. The
// subscription's events go to whichever handler is current,
// so a running session can change hands (page → background → page again) without a second
// subscription and without losing an event in between.
import { agentShutdown, listenAgentEvents } from "./agent-api";
import { isAgentEvent, type AgentEvent } from "./types";

export interface SessionLink {
  readonly sessionId: string;
  /** Hands every later event to `handler`; events that arrived while none was set come first. */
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
  openLinks.add(link);
  try {
    unlisten = await listenAgentEvents(sessionId, (value) => {
      if (ended || !isAgentEvent(value)) return;
      if (handler) handler(value);
      else early.push(value);
    });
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
