import { COLUMN_DOT_CLASS, COLUMN_LABEL_DEFAULT, COLUMN_LABEL_ID, type ColumnKey } from "../issues";
import { cn } from "../../lib/cn";
import { useT } from "../../lib/translate";

/** One board column as a small pill: the column's dot and its label. */
export function ColumnBadge({ column, className }: { column: ColumnKey; className?: string }) {
  const t = useT();
  return (
    <span
      data-column-badge={column}
      className={cn(
        "inline-flex shrink-0 items-center gap-1.5 rounded-full bg-muted px-2 py-0.5 text-[11px] font-medium text-muted-foreground",
        className,
      )}
    >
      <span className={cn("size-2 rounded-full", COLUMN_DOT_CLASS[column])} aria-hidden="true" />
      {t(COLUMN_LABEL_ID[column], COLUMN_LABEL_DEFAULT[column])}
    </span>
  );
}
