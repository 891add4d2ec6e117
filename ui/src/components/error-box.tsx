import { AlertTriangle } from "lucide-react";
import { cn } from "../lib/cn";
import { errorText } from "../lib/error-text";

/** A failed call's error text in a red box. */
export function ErrorBox({ error, className }: { error: unknown; className?: string }) {
  return (
    <div
      role="alert"
      className={cn(
        "flex items-start gap-2 rounded-app border border-red-500/40 bg-red-500/10 p-4 text-sm text-red-700 dark:text-red-400",
        className,
      )}
    >
      <AlertTriangle className="mt-0.5 size-4 shrink-0" aria-hidden="true" />
      <span className="min-w-0 break-words whitespace-pre-wrap">{errorText(error)}</span>
    </div>
  );
}
