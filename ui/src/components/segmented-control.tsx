import type { ReactNode } from "react";
import { cn } from "../lib/cn";

export interface SegmentedOption<V extends string> {
  value: V;
  label: ReactNode;
  title?: string;
}

interface SegmentedControlProps<V extends string> {
  options: readonly SegmentedOption<V>[];
  value: V;
  onChange: (value: V) => void;
  icon?: ReactNode;
  className?: string;
  "aria-label"?: string;
  "aria-labelledby"?: string;
}

export function SegmentedControl<V extends string>({
  options,
  value,
  onChange,
  icon,
  className,
  "aria-label": ariaLabel,
  "aria-labelledby": labelledBy,
}: SegmentedControlProps<V>) {
  return (
    <div
      role="group"
      aria-label={ariaLabel}
      aria-labelledby={labelledBy}
      className={cn(
        "inline-flex items-center gap-0.5 rounded-app border border-border bg-card p-0.5 text-[11px] font-medium",
        className,
      )}
    >
      {icon && <span className="flex items-center px-1.5 text-muted-foreground">{icon}</span>}
      {options.map((option) => {
        const selected = option.value === value;
        return (
          <button
            key={option.value}
            type="button"
            title={option.title}
            aria-pressed={selected}
            data-no-drag
            onClick={() => onChange(option.value)}
            className={cn(
              "flex flex-1 items-center justify-center gap-1 rounded-[10px] px-2 py-1 transition-colors",
              selected ? "bg-accent text-primary" : "text-muted-foreground hover:text-foreground",
            )}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
