import { createPortal } from "react-dom";
import { cn } from "../lib/cn";
import { useHoverIntent } from "../lib/hover-intent";
import { useMentionResolver } from "../lib/mention-resolver";
import { shortId } from "../lib/short-id";
import type { Issue } from "../lib/types";
import { PriorityBadge, StatusBadge } from "./badges";

export const mentionChipClass = "rounded-[5px] bg-primary/10 px-1 font-medium text-primary";

interface MentionChipProps {
  shortId: string;
  className?: string;
  plainWhenUnresolved?: boolean;
  showTitle?: boolean;
}

export function MentionChip({ shortId: candidate, className, plainWhenUnresolved = false, showTitle = true }: MentionChipProps) {
  const resolve = useMentionResolver();
  const issue = resolve(candidate);
  const hover = useHoverIntent<HTMLSpanElement>();

  if (!issue && plainWhenUnresolved) return <>#{candidate}</>;

  const title = showTitle && issue ? (issue.title ?? null) : null;
  const handlers = issue
    ? {
        onPointerEnter: hover.showWithIntent,
        onPointerLeave: hover.hide,
        onFocus: hover.showNow,
        onBlur: hover.hide,
        tabIndex: 0,
      }
    : {};

  return (
    <>
      <span ref={hover.ref} data-mention="" className={cn(mentionChipClass, className)} {...handlers}>
        #{candidate}
        {title !== null && (
          <>
            {": "}
            <span className={cn("font-normal text-muted-foreground", issue?.status === "closed" && "line-through")}>{title}</span>
          </>
        )}
      </span>
      {issue && hover.rect && <IssueHoverCard issue={issue} rect={hover.rect} />}
    </>
  );
}

export function IssueHoverCard({ issue, rect }: { issue: Issue; rect: DOMRect }) {
  return createPortal(
    <div
      role="tooltip"
      className="fixed z-[1000] w-64 rounded-app border border-border bg-card p-3 text-card-foreground shadow-[0_12px_30px_-8px_rgba(0,0,0,0.35)]"
      style={{ top: rect.bottom + 6, left: rect.left }}
    >
      <div className="mb-1.5 flex items-center gap-2">
        <PriorityBadge priority={issue.priority} />
        <span className="font-mono text-[11px] text-muted-foreground">{shortId(issue.id)}</span>
        <StatusBadge status={issue.status} className="ml-auto" />
      </div>
      <div className="text-sm leading-snug">{issue.title ?? ""}</div>
    </div>,
    document.body,
  );
}
