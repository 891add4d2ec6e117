import { useRouter, type ErrorComponentProps } from "@tanstack/react-router";
import { AlertTriangle, RefreshCw } from "lucide-react";
import { AppHeader } from "../features/header";
import { errorText } from "../lib/error-text";
import { retryFailedPageLoads } from "../lib/lazy-page";
import { useT } from "../lib/translate";

export function RootError({ error, reset }: ErrorComponentProps) {
  const t = useT();
  const router = useRouter();

  const retry = () => {
    retryFailedPageLoads();
    reset();
    void router.invalidate();
  };

  return (
    <div className="flex min-h-screen flex-col bg-background text-foreground">
      {/* The header, without the palette. */}
      <AppHeader />
      <main className="flex flex-1 items-center justify-center p-6">
        <div className="w-full max-w-[32rem] rounded-app border border-border bg-card p-8 text-center text-card-foreground shadow-sm">
          <div className="mx-auto mb-4 flex size-12 items-center justify-center rounded-full bg-primary/10 text-primary">
            <AlertTriangle className="size-6" aria-hidden="true" />
          </div>
          <h1 className="mb-2 text-lg font-semibold">{t("error.title", "Something went wrong")}</h1>
          <p className="mb-6 text-sm break-words text-muted-foreground">{errorText(error)}</p>
          <button
            type="button"
            onClick={retry}
            data-no-drag
            className="inline-flex items-center gap-2 rounded-lg bg-primary px-4 py-2 text-sm font-medium text-primary-foreground hover:bg-primary-hover"
          >
            <RefreshCw className="size-4" aria-hidden="true" />
            {t("error.retry", "Try again")}
          </button>
        </div>
      </main>
    </div>
  );
}
