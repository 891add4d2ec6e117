import { cn } from "../lib/cn";
import { useT } from "../lib/translate";

const PRIORITY_COLORS: Record<number, string> = {
  0: "bg-red-500/15 text-red-600 dark:text-red-400",
  1: "bg-orange-500/15 text-orange-600 dark:text-orange-400",
  2: "bg-amber-500/15 text-amber-600 dark:text-amber-400",
  3: "bg-sky-500/15 text-sky-600 dark:text-sky-400",
  4: "bg-slate-500/15 text-slate-600 dark:text-slate-400",
};
const OTHER_PRIORITY_COLOR = PRIORITY_COLORS[4]!;

export function priorityLabel(priority: unknown): string {
  return `P${String(priority)}`;
}

export function priorityColorClass(priority: unknown): string {
  return (typeof priority === "number" && PRIORITY_COLORS[priority]) || OTHER_PRIORITY_COLOR;
}

export function PriorityBadge({ priority, className }: { priority: unknown; className?: string }) {
  return (
    <span
      className={cn(
        "inline-flex w-7 shrink-0 items-center justify-center rounded text-[11px] font-semibold",
        priorityColorClass(priority),
        className,
      )}
    >
      {priorityLabel(priority)}
    </span>
  );
}

const MUTED_STATUS = "bg-muted text-muted-foreground";

export function StatusBadge({ status, className }: { status: unknown; className?: string }) {
  const t = useT();
  const text = typeof status === "string" ? status : String(status ?? "");
  let label = text;
  let colors = MUTED_STATUS;
  if (text === "open") {
    label = t("issue.status.open", "Open");
    colors = "bg-emerald-500/15 text-emerald-600 dark:text-emerald-400";
  } else if (text === "in_progress") {
    label = t("issue.status.inProgress", "In Progress");
    colors = "bg-sky-500/15 text-sky-600 dark:text-sky-400";
  } else if (text === "closed") {
    label = t("issue.status.closed", "Closed");
  }
  return (
    <span className={cn("inline-flex items-center rounded-full px-2 py-0.5 text-[10px] font-medium", colors, className)}>
      {label}
    </span>
  );
}
