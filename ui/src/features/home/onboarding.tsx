import { Trans } from "@lingui/react";
import { FolderSearch } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { api, pickDirectory } from "../../lib/api";
import { useT } from "../../lib/translate";
import { Logo } from "../../components/logo";
import { errorText } from "../../lib/error-text";
import { useSetDevRoot } from "./use-projects";

/** First use: the user picks the development folder, starting from the home directory. */
export function Onboarding() {
  const t = useT();
  const setDevRoot = useSetDevRoot();
  const [homeDir, setHomeDir] = useState("");
  const [pickerError, setPickerError] = useState<string | null>(null);
  const askedHome = useRef(false);

  useEffect(() => {
    if (askedHome.current) return;
    askedHome.current = true;
    // Without an answer the picker simply opens without a starting folder.
    api.getHomeDir().then(setHomeDir, () => {});
  }, []);

  const choose = async () => {
    setPickerError(null);
    let chosen: string | null;
    try {
      chosen = await pickDirectory(homeDir);
    } catch (error) {
      setPickerError(errorText(error));
      return;
    }
    if (chosen !== null) setDevRoot.mutate(chosen);
  };

  const error = setDevRoot.isError ? errorText(setDevRoot.error) : pickerError;

  return (
    <div className="flex flex-1 items-center justify-center p-6">
      <section className="flex w-full max-w-[28rem] flex-col items-center gap-4 rounded-app border border-border bg-card p-8 text-center text-card-foreground shadow-sm">
        {/* Drawn at 1.5em of text-5xl (3rem). */}
        <Logo className="text-5xl" drawnWidth="4.5rem" />
        <div className="flex size-12 items-center justify-center rounded-full bg-accent text-primary">
          <FolderSearch className="size-6" aria-hidden="true" />
        </div>
        <h1 className="text-xl font-bold">{t("onboarding.title", "Welcome to quarn dashboard")}</h1>
        <p className="text-sm text-muted-foreground">
          <Trans
            id="onboarding.description"
            message="Choose your development folder. We'll scan it for projects that contain a <0>.quarn</0> folder."
            components={{ 0: <code className="rounded bg-muted px-1 py-0.5 font-mono text-[0.85em] text-foreground" /> }}
          />
        </p>
        {homeDir !== "" && (
          <div className="w-full truncate rounded-lg bg-muted px-3 py-2 font-mono text-xs text-muted-foreground" title={homeDir}>
            {homeDir}
          </div>
        )}
        <button
          type="button"
          data-no-drag
          disabled={setDevRoot.isPending}
          onClick={() => void choose()}
          className="w-full rounded-lg px-4 py-2.5 text-sm font-semibold text-primary-foreground shadow-sm transition-opacity hover:opacity-90 disabled:cursor-default disabled:opacity-70"
          style={{ backgroundImage: "var(--gradient-ember)" }}
        >
          {setDevRoot.isPending ? t("onboarding.scanning", "Scanning…") : t("onboarding.choose", "Choose folder")}
        </button>
        {error !== null && (
          <p role="alert" className="w-full text-xs break-words text-red-600 dark:text-red-400">
            {error}
          </p>
        )}
      </section>
    </div>
  );
}
