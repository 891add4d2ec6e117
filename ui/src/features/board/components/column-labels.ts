import { useMemo } from "react";
import type { ColumnKey } from "../../issues";
import { useT } from "../../../lib/translate";

/** Each column's label in the active language. */
export function useColumnLabels(): Record<ColumnKey, string> {
  const t = useT();
  return useMemo(
    () => ({
      inbox: t("board.column.inbox", "Inbox"),
      blocked: t("board.column.blocked", "Blocked"),
      ready: t("board.column.ready", "Ready"),
      in_progress: t("board.column.inProgress", "In Progress"),
      done: t("board.column.done", "Done"),
    }),
    [t],
  );
}

export function useEmptyHints(): Record<ColumnKey, string> {
  const t = useT();
  return useMemo(
    () => ({
      inbox: t("board.empty.inbox", "New issues land here first — sort them in by priority."),
      blocked: t("board.empty.blocked", "Issues blocked by others show up here."),
      ready: t("board.empty.ready", "Cards that are ready to work on appear here."),
      in_progress: t("board.empty.inProgress", "Drag ready cards here to start working."),
      done: t("board.empty.done", "Drag finished work here."),
    }),
    [t],
  );
}
