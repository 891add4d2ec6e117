import { CircleAlert, CircleArrowUp, LoaderCircle } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { cn } from "../../lib/cn";
import { useT } from "../../lib/translate";
import { useEscapeLayer } from "../../lib/use-escape-layer";
import { UpdatePopover } from "./update-popover";
import { buttonVisible, type UpdatePhase } from "./update-state";
import { useUpdater } from "./updater-provider";

function UpdateIcon({ phase }: { phase: UpdatePhase }) {
  if (phase === "downloading") return <LoaderCircle className="size-4 animate-spin" aria-hidden="true" />;
  if (phase === "error") return <CircleAlert className="size-4" aria-hidden="true" />;
  return <CircleArrowUp className="size-4" aria-hidden="true" />;
}

/** The header's update button with its notice; draws nothing while there is nothing to say. */
export function UpdateButton() {
  const t = useT();
  const updater = useUpdater();
  const phase = updater?.state.phase ?? "idle";
  const visible = buttonVisible(phase);
  // Kept while the button is hidden for a moment (a retried check), so the notice comes back open.
  const [open, setOpen] = useState(false);
  const container = useRef<HTMLDivElement | null>(null);
  const close = useCallback(() => setOpen(false), []);
  const shown = open && visible;

  // A check that finds nothing ends the conversation: a later offer must not open the notice by itself.
  useEffect(() => {
    if (phase === "up-to-date") setOpen(false);
  }, [phase]);

  useEscapeLayer(shown, close, { passThrough: true });
  useEffect(() => {
    if (!shown) return;
    const onMouseDown = (event: MouseEvent) => {
      if (!(event.target instanceof Node) || !container.current?.contains(event.target)) close();
    };
    document.addEventListener("mousedown", onMouseDown);
    return () => document.removeEventListener("mousedown", onMouseDown);
  }, [shown, close]);

  if (!updater || !visible) return null;
  const label = t("update.aria", "Update");
  const badge = phase === "available" || phase === "ready";

  return (
    <div ref={container} className="relative">
      <button
        type="button"
        data-no-drag
        title={label}
        aria-label={label}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => setOpen((was) => !was)}
        className={cn(
          "relative flex size-7 items-center justify-center rounded-lg hover:bg-muted",
          phase === "ready" ? "text-primary" : "text-muted-foreground hover:text-foreground",
        )}
      >
        <UpdateIcon phase={phase} />
        {badge && (
          <span
            data-testid="update-dot"
            aria-hidden="true"
            className="absolute top-0.5 right-0.5 size-2 rounded-full bg-primary ring-2 ring-background"
          />
        )}
      </button>
      {open && <UpdatePopover updater={updater} onClose={close} />}
    </div>
  );
}
