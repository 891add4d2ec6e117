import { ChevronDown } from "lucide-react";
import type { ReactNode } from "react";
import { createPortal } from "react-dom";
import { cn } from "../../../lib/cn";
import { useHoverIntent } from "../../../lib/hover-intent";
import type { Issue } from "../../../lib/types";
import { MiniCard } from "./cards";

interface StripButtonProps {
  title: ReactNode;
  ready: Issue[];
  inProgress: Issue[];
  readyLabel: string;
  inProgressLabel: string;
  onExpand: () => void;
  contentVisible?: boolean;
}

const PREVIEW_LIST_PX = 224;
const PREVIEW_RESERVE_PX = 480;

function PreviewList({ label, issues }: { label: string; issues: Issue[] }) {
  return (
    <div style={{ width: PREVIEW_LIST_PX }}>
      <div className="mb-1 text-[11px] font-medium text-muted-foreground">
        {label} · {issues.length}
      </div>
      {issues.length === 0 ? (
        <div className="px-1.5 text-xs text-muted-foreground">—</div>
      ) : (
        issues.slice(0, 3).map((issue) => <MiniCard key={issue.id} issue={issue} />)
      )}
    </div>
  );
}

/** The one-line strip of a collapsed board (and of an epic above the board). */
export function StripButton(props: StripButtonProps) {
  const { title, ready, inProgress, readyLabel, inProgressLabel, onExpand, contentVisible = true } = props;
  const hover = useHoverIntent<HTMLButtonElement>();
  const hasCards = ready.length > 0 || inProgress.length > 0;
  return (
    <>
      <button
        type="button"
        ref={hover.ref}
        data-no-drag
        className="flex w-full items-center gap-2 rounded-app bg-muted px-3 py-2.5 text-left text-sm"
        onPointerEnter={hover.showWithIntent}
        onPointerLeave={hover.hide}
        onFocus={hover.showNow}
        onBlur={hover.hide}
        onClick={() => {
          hover.hide();
          onExpand();
        }}
      >
        <span
          className="flex min-w-0 flex-1 items-center gap-2 transition-opacity duration-[220ms]"
          style={{ opacity: contentVisible ? 1 : 0 }}
        >
          <ChevronDown className="size-4 shrink-0 -rotate-90" aria-hidden="true" />
          <span className="min-w-0 flex-1 truncate font-medium">{title}</span>
          <span className="flex shrink-0 items-center gap-1 text-xs text-muted-foreground">
            <span className="size-2 rounded-full bg-emerald-500" />
            {readyLabel} {ready.length}
          </span>
          <span className="flex shrink-0 items-center gap-1 text-xs text-muted-foreground">
            <span className="size-2 rounded-full bg-sky-500" />
            {inProgressLabel} {inProgress.length}
          </span>
        </span>
      </button>
      {hover.rect &&
        hasCards &&
        createPortal(
          <StripPreview rect={hover.rect}>
            <PreviewList label={readyLabel} issues={ready} />
            <PreviewList label={inProgressLabel} issues={inProgress} />
          </StripPreview>,
          document.body,
        )}
    </>
  );
}

function StripPreview({ rect, children }: { rect: DOMRect; children: ReactNode }) {
  const left = Math.max(8, Math.min(rect.left, window.innerWidth - PREVIEW_RESERVE_PX));
  return (
    <div
      role="tooltip"
      className="fixed z-50 flex gap-3 rounded-app border border-border bg-card p-3 text-card-foreground shadow-[0_12px_30px_-8px_rgba(0,0,0,0.35)]"
      style={{ top: rect.bottom + 6, left }}
    >
      {children}
    </div>
  );
}

const COLUMN_PREVIEW_PX = 256;
const COLUMN_PREVIEW_GAP_PX = 6;

/** The hover preview of a collapsed column's cards, beside its strip (left of it near the window's edge). */
export function ColumnPreview({ rect, label, issues }: { rect: DOMRect; label: string; issues: Issue[] }) {
  const left =
    window.innerWidth - rect.right >= COLUMN_PREVIEW_PX + COLUMN_PREVIEW_GAP_PX
      ? rect.right + COLUMN_PREVIEW_GAP_PX
      : rect.left - COLUMN_PREVIEW_GAP_PX - COLUMN_PREVIEW_PX;
  return createPortal(
    <div
      role="tooltip"
      className={cn(
        "fixed z-50 overflow-y-auto rounded-app border border-border bg-card p-2 text-card-foreground",
        "shadow-[0_12px_30px_-8px_rgba(0,0,0,0.35)]",
      )}
      style={{ top: rect.top, left, width: COLUMN_PREVIEW_PX, maxHeight: "70vh" }}
    >
      <div className="mb-1 px-1.5 text-[11px] font-medium text-muted-foreground">{label}</div>
      {issues.map((issue) => (
        <MiniCard key={issue.id} issue={issue} />
      ))}
    </div>,
    document.body,
  );
}
