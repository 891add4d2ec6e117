// The chat's past conversations of this scope: resume one, or delete it.
import { useLingui } from "@lingui/react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { History, LoaderCircle, MessageSquare, Trash2 } from "lucide-react";
import { memo, useMemo, useState } from "react";
import { api, queryKeys } from "../../../lib/api";
import { cn } from "../../../lib/cn";
import type { ArchivedSessionSummary } from "../../../lib/types";
import { useT } from "../../../lib/translate";
import { useEscapeLayer } from "../../../lib/use-escape-layer";
import type { AgentSessionValue } from "../session-controller";
import { useAgentChatActions, useAgentChatScope } from "../session-provider";

export type HistorySession = Pick<AgentSessionValue, "scopeKey" | "resumeArchived">;

function archivedAtText(at: number, locale: string): string {
  return new Date(at).toLocaleString(locale, { dateStyle: "medium", timeStyle: "short" });
}

function HistoryRow({ row, onResume, onDelete }: { row: ArchivedSessionSummary; onResume: () => void; onDelete: () => void }) {
  const t = useT();
  const { i18n } = useLingui();
  return (
    <div className="group relative" role="none">
      <button
        type="button"
        role="menuitem"
        className="flex w-full flex-col items-start gap-0.5 rounded-md px-2.5 py-2 pr-9 text-left hover:bg-accent"
        onClick={onResume}
      >
        <span className={cn("line-clamp-2 text-sm", row.title === null && "text-muted-foreground italic")}>
          {row.title ?? t("agent.session.history.untitled", "Untitled session")}
        </span>
        <span className="flex items-center gap-2 text-[11px] text-muted-foreground">
          {archivedAtText(row.archivedAt, i18n.locale)}
          <span className="inline-flex items-center gap-0.5">
            <MessageSquare className="size-3" aria-hidden="true" />
            {row.messageCount}
          </span>
        </span>
      </button>
      <button
        type="button"
        aria-label={t("agent.session.history.delete", "Delete session")}
        title={t("agent.session.history.delete", "Delete session")}
        className="absolute top-2 right-1.5 rounded p-1 text-muted-foreground opacity-0 group-hover:opacity-100 hover:text-red-600 focus:opacity-100"
        onClick={(event) => {
          event.stopPropagation();
          onDelete();
        }}
      >
        <Trash2 className="size-3.5" aria-hidden="true" />
      </button>
    </div>
  );
}

export function SessionHistoryMenuView({ session }: { session: HistorySession }) {
  const t = useT();
  const client = useQueryClient();
  const [open, setOpen] = useState(false);
  const { scopeKey, resumeArchived } = session;
  const list = useQuery({
    queryKey: queryKeys.agentArchive(scopeKey),
    queryFn: () => api.listArchivedAgentSessions(scopeKey),
    enabled: open,
    staleTime: 0,
  });
  useEscapeLayer(open, () => setOpen(false));
  const rows = list.data ?? [];
  const label = t("agent.session.history", "Past sessions");

  const remove = async (uid: string) => {
    await api.deleteArchivedAgentSession(uid).catch(() => {});
    await client.invalidateQueries({ queryKey: queryKeys.agentArchive(scopeKey) });
  };

  return (
    <div className="relative" data-no-drag>
      <button
        type="button"
        aria-label={label}
        title={label}
        aria-pressed={open}
        aria-haspopup="menu"
        className={cn(
          "rounded-md p-1 text-muted-foreground hover:bg-accent hover:text-foreground",
          open && "bg-accent text-primary",
        )}
        onClick={() => setOpen((value) => !value)}
      >
        <History className="size-4" aria-hidden="true" />
      </button>
      {open && (
        <>
          <div className="fixed inset-0 z-40" data-history-backdrop onClick={() => setOpen(false)} />
          <div
            role="menu"
            aria-label={label}
            className="absolute top-full right-0 z-50 mt-1 max-h-80 w-80 overflow-y-auto rounded-app border border-border bg-popover p-1 text-popover-foreground shadow-lg"
          >
            <div className="sticky top-0 bg-popover px-2.5 py-1.5 text-xs font-semibold text-muted-foreground">
              {t("agent.session.history.heading", "Past sessions")}
            </div>
            {list.isFetching && list.data === undefined ? (
              <p className="flex items-center gap-2 px-2.5 py-2 text-sm text-muted-foreground">
                <LoaderCircle className="size-4 animate-spin" aria-hidden="true" />
                {t("agent.session.history.loading", "Loading…")}
              </p>
            ) : rows.length === 0 ? (
              <p className="px-2.5 py-2 text-sm text-muted-foreground">
                {t("agent.session.history.empty", "No past sessions yet.")}
              </p>
            ) : (
              rows.map((row) => (
                <HistoryRow
                  key={row.uid}
                  row={row}
                  onResume={() => {
                    setOpen(false);
                    void resumeArchived(row.uid);
                  }}
                  onDelete={() => void remove(row.uid)}
                />
              ))
            )}
          </div>
        </>
      )}
    </div>
  );
}

/** Drawn again only when its scope changes, not with every change of the conversation around it. */
export const SessionHistoryMenu = memo(function SessionHistoryMenu() {
  const { scopeKey } = useAgentChatScope();
  const { resumeArchived } = useAgentChatActions();
  const session = useMemo(() => ({ scopeKey, resumeArchived }), [scopeKey, resumeArchived]);
  return <SessionHistoryMenuView session={session} />;
});
