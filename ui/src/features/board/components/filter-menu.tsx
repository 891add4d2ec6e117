import { Check, Funnel, X } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { cn } from "../../../lib/cn";
import { filterCount, isFilterActive, toggled, typeLabel, type IssueFilter } from "../page/filters";
import { nextMenuIndex } from "../page/menu-keys";
import { useT } from "../../../lib/translate";
import { PriorityBadge, priorityColorClass, priorityLabel } from "../../../components/badges";

interface FilterMenuProps {
  filter: IssueFilter;
  onChange: (filter: IssueFilter) => void;
  priorities: number[];
  types: string[];
}

function CheckItem({ checked, onToggle, children }: { checked: boolean; onToggle: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      role="menuitemcheckbox"
      aria-checked={checked}
      tabIndex={-1}
      className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm outline-none hover:bg-muted focus-visible:bg-muted"
      onClick={onToggle}
    >
      <span className="flex size-4 items-center justify-center">
        {checked && <Check className="size-3.5 text-primary" aria-hidden="true" />}
      </span>
      {children}
    </button>
  );
}

/** The filter button with its menu of priorities and types. */
export function FilterMenu({ filter, onChange, priorities, types }: FilterMenuProps) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement | null>(null);
  const button = useRef<HTMLButtonElement | null>(null);
  const menu = useRef<HTMLDivElement | null>(null);
  const items = () => Array.from(menu.current?.querySelectorAll<HTMLElement>('[role^="menuitem"]') ?? []);
  const active = isFilterActive(filter);
  const count = filterCount(filter);
  const disabled = priorities.length === 0 && types.length === 0;

  // The first item takes the focus when the menu opens.
  useEffect(() => {
    if (open) items()[0]?.focus();
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Escape") return;
      setOpen(false);
      if (menu.current?.contains(document.activeElement)) button.current?.focus();
    };
    const onPress = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("mousedown", onPress);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("mousedown", onPress);
    };
  }, [open]);

  return (
    <div ref={root} className="relative">
      <button
        ref={button}
        type="button"
        data-no-drag
        disabled={disabled}
        aria-haspopup="menu"
        aria-expanded={open}
        title={t("filter.label", "Filter")}
        className={cn(
          "inline-flex items-center gap-1.5 rounded-lg border border-border px-2.5 py-1.5 text-xs font-medium text-muted-foreground hover:text-foreground disabled:opacity-50",
          (active || open) && "border-primary/40 bg-accent text-primary",
        )}
        onClick={() => setOpen((value) => !value)}
        onKeyDown={(event) => {
          if (event.key !== "ArrowDown" || open) return;
          event.preventDefault();
          setOpen(true);
        }}
      >
        <Funnel className="size-3.5" aria-hidden="true" />
        <span className="hidden md:inline">{t("filter.label", "Filter")}</span>
        {count > 0 && (
          <span className="flex size-4 items-center justify-center rounded-full bg-primary text-[10px] text-primary-foreground">
            {count}
          </span>
        )}
      </button>
      {open && (
        <div
          ref={menu}
          role="menu"
          aria-label={t("filter.label", "Filter")}
          onKeyDown={(event: KeyboardEvent) => {
            if (event.key === "Tab") {
              setOpen(false);
              return;
            }
            const list = items();
            const next = nextMenuIndex(list.indexOf(document.activeElement as HTMLElement), list.length, event.key);
            if (next === null) return;
            event.preventDefault();
            list[next]?.focus();
          }}
          className="absolute top-full right-0 z-40 mt-1 w-56 rounded-app border border-border bg-card p-1.5 text-card-foreground shadow-lg"
        >
          {priorities.length > 0 && (
            <div className="mb-1">
              <div className="px-2 py-1 text-[11px] font-semibold text-muted-foreground">{t("filter.priority", "Priority")}</div>
              {priorities.map((priority) => (
                <CheckItem
                  key={priority}
                  checked={filter.priorities.has(priority)}
                  onToggle={() => onChange({ ...filter, priorities: toggled(filter.priorities, priority) })}
                >
                  <PriorityBadge priority={priority} />
                  {priorityLabel(priority)}
                </CheckItem>
              ))}
            </div>
          )}
          {types.length > 0 && (
            <div className="mb-1">
              <div className="px-2 py-1 text-[11px] font-semibold text-muted-foreground">{t("filter.type", "Type")}</div>
              {types.map((type) => (
                <CheckItem
                  key={type}
                  checked={filter.types.has(type)}
                  onToggle={() => onChange({ ...filter, types: toggled(filter.types, type) })}
                >
                  {typeLabel(type)}
                </CheckItem>
              ))}
            </div>
          )}
          {active && (
            <button
              type="button"
              role="menuitem"
              tabIndex={-1}
              className="w-full rounded-md px-2 py-1.5 text-left text-sm text-primary outline-none hover:bg-muted focus-visible:bg-muted"
              onClick={() => onChange({ priorities: new Set(), types: new Set() })}
            >
              {t("filter.clear", "Clear filters")}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

/** The row of chips for the active filter values, with "Clear all". */
export function FilterChips({ filter, onChange }: { filter: IssueFilter; onChange: (filter: IssueFilter) => void }) {
  const t = useT();
  if (!isFilterActive(filter)) return null;
  const remove = t("filter.remove", "Remove filter");
  return (
    <div className="flex flex-wrap items-center gap-1.5">
      {[...filter.priorities]
        .sort((a, b) => a - b)
        .map((priority) => (
          <button
            key={`p${priority}`}
            type="button"
            data-no-drag
            title={remove}
            className={cn(
              "inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-[11px] font-semibold",
              priorityColorClass(priority),
            )}
            onClick={() => onChange({ ...filter, priorities: toggled(filter.priorities, priority) })}
          >
            {priorityLabel(priority)}
            <X className="size-3" aria-hidden="true" />
          </button>
        ))}
      {[...filter.types]
        .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
        .map((type) => (
          <button
            key={`t${type}`}
            type="button"
            data-no-drag
            title={remove}
            className="inline-flex items-center gap-1 rounded-full bg-muted px-2 py-0.5 text-[11px] font-medium"
            onClick={() => onChange({ ...filter, types: toggled(filter.types, type) })}
          >
            {typeLabel(type)}
            <X className="size-3" aria-hidden="true" />
          </button>
        ))}
      <button
        type="button"
        data-no-drag
        className="px-1 text-[11px] text-muted-foreground hover:text-foreground"
        onClick={() => onChange({ priorities: new Set(), types: new Set() })}
      >
        {t("filter.clearShort", "Clear all")}
      </button>
    </div>
  );
}
