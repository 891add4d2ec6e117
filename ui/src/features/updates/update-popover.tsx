import { X } from "lucide-react";
import type { ReactNode } from "react";
import { cn } from "../../lib/cn";
import { useT } from "../../lib/translate";
import { ReleaseNotes } from "./release-notes";
import { hasNotes, progressPercent, type UpdateState } from "./update-state";
import type { Updater } from "./updater-provider";

type T = ReturnType<typeof useT>;

function title(state: UpdateState, t: T): string {
  switch (state.phase) {
    case "downloading":
      return t("update.title.downloading", "Downloading update…");
    case "ready":
      return t("update.title.ready", "Update ready");
    case "error":
      return t("update.title.error", "Update failed");
    default:
      return t("update.title.available", "Update available");
  }
}

function ActionButton({ primary, onClick, children }: { primary?: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      data-no-drag
      onClick={onClick}
      className={cn(
        "rounded-lg px-3 py-1.5 text-xs font-medium",
        primary ? "bg-primary text-primary-foreground hover:bg-primary-hover" : "bg-muted text-foreground hover:bg-muted/70",
      )}
    >
      {children}
    </button>
  );
}

function Actions({ children }: { children: ReactNode }) {
  return <div className="mt-3 flex justify-end gap-2">{children}</div>;
}

function Progress({ downloaded, total, t }: { downloaded: number; total: number | null; t: T }) {
  const pct = progressPercent(downloaded, total);
  return (
    <div className="mt-3">
      <div
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={pct ?? undefined}
        className="h-1.5 w-full overflow-hidden rounded-full bg-muted"
      >
        <div
          className={cn(
            "h-full rounded-full bg-primary",
            pct === null ? "w-2/3 animate-pulse" : "transition-[width] duration-200",
          )}
          style={pct === null ? undefined : { width: `${pct}%` }}
        />
      </div>
      <div className="mt-1.5 text-right text-xs text-muted-foreground tabular-nums">
        {pct === null
          ? t("update.downloading.indeterminate", "Downloading…")
          : t("update.downloading.percent", "{pct}%", { pct })}
      </div>
    </div>
  );
}

/** The notice under the update button: versions, release notes, progress and the actions. */
export function UpdatePopover({ updater, onClose }: { updater: Updater; onClose: () => void }) {
  const t = useT();
  const { state } = updater;
  const info = "info" in state ? state.info : null;
  const label = t("update.aria", "Update");

  return (
    <div
      role="dialog"
      aria-label={label}
      data-no-drag
      className="absolute top-full right-0 z-50 mt-1.5 w-72 rounded-app border border-border bg-card p-3 text-card-foreground shadow-lg"
    >
      <div className="flex items-start justify-between gap-2">
        <div className="text-sm font-semibold">{title(state, t)}</div>
        <button
          type="button"
          data-no-drag
          aria-label={t("update.close", "Close")}
          title={t("update.close", "Close")}
          onClick={onClose}
          className="-mt-0.5 -mr-0.5 flex size-6 items-center justify-center rounded-md text-muted-foreground hover:bg-muted hover:text-foreground"
        >
          <X className="size-3.5" aria-hidden="true" />
        </button>
      </div>
      {info && (
        <div className="mt-0.5 text-xs text-muted-foreground tabular-nums">
          {t("update.version", "{current} → {next}", { current: info.currentVersion, next: info.version })}
        </div>
      )}
      {state.phase === "available" && (
        <>
          {hasNotes(state.info.notes) && (
            <>
              <div className="mt-3 mb-1 text-[11px] font-medium text-muted-foreground">
                {t("update.notes.heading", "What's new")}
              </div>
              <div className="max-h-48 overflow-y-auto rounded-lg border border-border p-2">
                <ReleaseNotes notes={state.info.notes} />
              </div>
            </>
          )}
          <Actions>
            <ActionButton onClick={onClose}>{t("update.action.later", "Later")}</ActionButton>
            <ActionButton primary onClick={() => void updater.installUpdate()}>
              {t("update.action.install", "Update now")}
            </ActionButton>
          </Actions>
        </>
      )}
      {state.phase === "downloading" && <Progress downloaded={state.downloaded} total={state.total} t={t} />}
      {state.phase === "ready" && (
        <>
          <p className="mt-3 text-xs leading-relaxed">
            {t(
              "update.ready.body",
              "The update is installed. Restart to use the new version — it also applies automatically the next time you open the app.",
            )}
          </p>
          <Actions>
            <ActionButton onClick={onClose}>{t("update.action.later", "Later")}</ActionButton>
            <ActionButton primary onClick={() => void updater.relaunchApp()}>
              {t("update.action.restart", "Restart now")}
            </ActionButton>
          </Actions>
        </>
      )}
      {state.phase === "error" && (
        <>
          <p className="mt-3 text-xs leading-relaxed">
            {t("update.error.body", "Couldn't download the update. Check your connection and try again.")}
          </p>
          <Actions>
            <ActionButton primary onClick={() => void updater.checkNow()}>
              {t("update.action.retry", "Try again")}
            </ActionButton>
          </Actions>
        </>
      )}
    </div>
  );
}
