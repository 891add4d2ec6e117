// Which of a board's columns show as narrow strips. One stored object serves every board of every
// project; each board reads it when it mounts and keeps its own copy.
import { useCallback, useState } from "react";
import type { ColumnKey } from "../../issues";
import { readPreference, writePreference } from "../../../lib/storage";

export const COLLAPSED_STORAGE_KEY = "quarn.board.collapsed";

export const COLLAPSIBLE_COLUMNS: readonly ColumnKey[] = ["inbox", "blocked", "done"];

export type CollapsedFlags = Record<ColumnKey, boolean>;

export const DEFAULT_COLLAPSED: Readonly<CollapsedFlags> = {
  inbox: true,
  blocked: true,
  ready: false,
  in_progress: false,
  done: true,
};

export function isCollapsible(column: string): boolean {
  return (COLLAPSIBLE_COLUMNS as readonly string[]).includes(column);
}

/** The stored flags; every key the text lacks (or all, when it does not parse) takes its default. */
export function parseCollapsedFlags(text: string | null): CollapsedFlags {
  const flags: CollapsedFlags = { ...DEFAULT_COLLAPSED };
  if (text === null) return flags;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return flags;
  }
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return flags;
  for (const key of Object.keys(flags) as ColumnKey[]) {
    const value = (stored as Record<string, unknown>)[key];
    if (typeof value === "boolean") flags[key] = value;
  }
  return flags;
}

/** Whether a column shows as a strip: only collapsible columns do, and only while their flag is set. */
export function showsCollapsed(flags: CollapsedFlags, column: ColumnKey): boolean {
  return isCollapsible(column) && flags[column];
}

export function useCollapsedColumns() {
  const [flags, setFlags] = useState<CollapsedFlags>(() => parseCollapsedFlags(readPreference(COLLAPSED_STORAGE_KEY)));
  const write = useCallback((next: CollapsedFlags) => {
    writePreference(COLLAPSED_STORAGE_KEY, JSON.stringify(next));
    return next;
  }, []);
  const toggle = useCallback(
    (column: ColumnKey) => setFlags((current) => write({ ...current, [column]: !current[column] })),
    [write],
  );
  const set = useCallback(
    (column: ColumnKey, collapsed: boolean) => setFlags((current) => write({ ...current, [column]: collapsed })),
    [write],
  );
  return { flags, toggle, set };
}
