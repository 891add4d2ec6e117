// Holds a navigation away from the page while the agent waits for an approval or an answer:
// leaving then ends the run, so the user is asked first.
import { useBlocker } from "@tanstack/react-router";
import { AlertTriangle } from "lucide-react";
import { useEffect, useId, useRef } from "react";
import { createPortal } from "react-dom";
import { useT } from "../../../lib/translate";
import { useEscapeLayer } from "../../../lib/use-escape-layer";
import { hasPendingPrompt, type AgentState } from "../agent-reducer";
import { useAgentSession } from "../session-provider";

export function AgentLeaveGuardView({ state }: { state: AgentState }) {
  const t = useT();
  const stateRef = useRef(state);
  stateRef.current = state;
  const blocker = useBlocker({
    shouldBlockFn: () => hasPendingPrompt(stateRef.current),
    enableBeforeUnload: false,
    withResolver: true,
  });
  const held = blocker.status === "blocked";
  const stay = () => blocker.reset?.();
  useEscapeLayer(held, stay);
  const titleId = useId();
  const stayRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (held) stayRef.current?.focus();
  }, [held]);

  if (!held) return null;
  return createPortal(
    <div className="fixed inset-0 z-[1200] grid place-items-center">
      <div className="absolute inset-0 bg-black/40" data-leave-backdrop onClick={stay} />
      <div
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className="relative w-[min(28rem,calc(100vw-2rem))] rounded-app border border-border bg-card p-5 text-card-foreground shadow-xl"
      >
        <div className="mb-2 flex items-center gap-2">
          <AlertTriangle className="size-5 shrink-0 text-amber-500" aria-hidden="true" />
          <h2 id={titleId} className="text-base font-semibold">
            {t("agent.leave.title", "A question needs your answer")}
          </h2>
        </div>
        <p className="text-sm text-muted-foreground">
          {t(
            "agent.leave.body",
            "The agent is waiting on your approval or answer. Leaving now aborts this run — it won't continue in the background. Answer it first to keep going; your earlier messages are kept.",
          )}
        </p>
        <div className="mt-4 flex justify-end gap-2">
          <button
            type="button"
            className="rounded-md border border-border px-3 py-1.5 text-sm hover:bg-accent"
            onClick={() => blocker.proceed?.()}
          >
            {t("agent.leave.leave", "Leave & abort")}
          </button>
          <button
            ref={stayRef}
            type="button"
            className="rounded-md bg-primary px-3 py-1.5 text-sm font-medium text-primary-foreground"
            onClick={stay}
          >
            {t("agent.leave.stay", "Stay on the page")}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

/** The guard of the page's chat, inside its session provider. */
export function AgentLeaveGuard() {
  return <AgentLeaveGuardView state={useAgentSession().state} />;
}
