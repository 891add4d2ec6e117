// The floating list of issues offered while a "#" mention is typed in the composer.
import { autoUpdate, flip, offset, shift, useFloating } from "@floating-ui/react";
import { useEffect, useLayoutEffect, useMemo, useState } from "react";
import { createPortal } from "react-dom";
import { PriorityBadge } from "../../../components/badges";
import { cn } from "../../../lib/cn";
import { shortId } from "../../../lib/short-id";
import { useT } from "../../../lib/translate";
import { useIssueSearch, type SearchEntry } from "../../search";

export const MENTION_PICKER_LIMIT = 8;

/** Filled by the picker: offers a key press to the list and says whether the list consumed it. */
export type PickerKeyHandler = (event: KeyboardEvent) => boolean;

interface MentionPickerProps {
  query: string;
  clientRect: (() => DOMRect | null) | null | undefined;
  projectPath: string | null;
  onPick: (issue: { id: string; shortId: string }) => void;
  keyHandler: { current: PickerKeyHandler | null };
}

function MentionPickerRow({
  entry,
  active,
  onPick,
  onHover,
}: {
  entry: SearchEntry;
  active: boolean;
  onPick: () => void;
  onHover: () => void;
}) {
  const closed = entry.issue.status === "closed";
  return (
    <div
      role="option"
      aria-selected={active}
      className={cn("flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 text-sm", active && "bg-accent")}
      // Picking by mouse must leave the focus in the editor.
      onMouseDown={(event) => {
        event.preventDefault();
        onPick();
      }}
      onMouseMove={onHover}
    >
      <span
        className={cn("size-1.5 shrink-0 rounded-full", closed ? "bg-muted-foreground/50" : "bg-green-500")}
        aria-hidden="true"
      />
      <PriorityBadge priority={entry.issue.priority} />
      <span className="shrink-0 font-mono text-xs text-muted-foreground">{shortId(entry.issue.id)}</span>
      <span className={cn("min-w-0 truncate", closed && "text-muted-foreground line-through")}>{entry.issue.title}</span>
    </div>
  );
}

export function MentionPicker({ query, clientRect, projectPath, onPick, keyHandler }: MentionPickerProps) {
  const t = useT();
  const blank = query.trim() === "";
  const results = useIssueSearch(query, {
    limit: MENTION_PICKER_LIMIT,
    projectFilter: projectPath ?? undefined,
    enabled: !blank,
  });
  const matches = blank ? [] : results;
  const [active, setActive] = useState(0);
  const current = Math.min(active, Math.max(0, matches.length - 1));

  const pick = (entry: SearchEntry | undefined) => {
    if (entry) onPick({ id: entry.issue.id, shortId: shortId(entry.issue.id) });
  };

  useEffect(() => {
    keyHandler.current = (event) => {
      if (matches.length === 0) return false;
      switch (event.key) {
        case "ArrowDown":
          setActive((current + 1) % matches.length);
          return true;
        case "ArrowUp":
          setActive((current - 1 + matches.length) % matches.length);
          return true;
        case "Enter":
        case "Tab":
          pick(matches[current]);
          return true;
        default:
          return false;
      }
    };
  });
  useEffect(() => () => void (keyHandler.current = null), [keyHandler]);

  const reference = useMemo(() => ({ getBoundingClientRect: () => clientRect?.() ?? new DOMRect() }), [clientRect]);
  const { refs, floatingStyles, isPositioned } = useFloating({
    strategy: "fixed",
    placement: "top-start",
    middleware: [offset(6), flip({ padding: 8 }), shift({ padding: 8 })],
    whileElementsMounted: autoUpdate,
  });
  useLayoutEffect(() => {
    refs.setPositionReference(reference);
  }, [refs, reference]);

  return createPortal(
    <div
      ref={refs.setFloating}
      role="listbox"
      aria-label={t("agent.mention.hint", "Search issues to mention…")}
      data-mention-picker
      className="command-panel z-[1100] w-80 rounded-app border border-border bg-popover p-1 text-popover-foreground shadow-lg"
      style={{ ...floatingStyles, visibility: isPositioned ? "visible" : "hidden" }}
    >
      {matches.length === 0 ? (
        <p className="px-2 py-1.5 text-sm text-muted-foreground">
          {blank ? t("agent.mention.hint", "Search issues to mention…") : t("agent.mention.empty", "No matching issues.")}
        </p>
      ) : (
        matches.map((entry, index) => (
          <MentionPickerRow
            key={`${entry.projectPath}\u0000${entry.issue.id}`}
            entry={entry}
            active={index === current}
            onPick={() => pick(entry)}
            onHover={() => setActive(index)}
          />
        ))
      )}
    </div>,
    document.body,
  );
}
