import { useLingui } from "@lingui/react";
import { Languages } from "lucide-react";
import { useId } from "react";
import { isSupportedLocale, switchLocale, type Locale } from "../lib/i18n";
import { useT } from "../lib/translate";
import { Logo } from "./logo";
import { SegmentedControl } from "./segmented-control";

const LANGUAGE_OPTIONS = [
  { value: "en", label: "EN" },
  { value: "de", label: "DE" },
] as const;

/**
 * Stands in for the application header until it lands: the logo and the language choice that the
 * settings menu will hold.
 */
export function HeaderPlaceholder() {
  const t = useT();
  const labelId = useId();
  const { i18n } = useLingui();
  const active: Locale = isSupportedLocale(i18n.locale) ? i18n.locale : "en";
  return (
    <header className="sticky top-0 z-30 flex h-12 items-center justify-between border-b border-border bg-background/80 pr-3 pl-20 backdrop-blur select-none">
      <Logo />
      <div className="flex items-center gap-2 text-[11px] text-muted-foreground">
        <span id={labelId}>{t("menu.language", "Language")}</span>
        <SegmentedControl
          aria-labelledby={labelId}
          icon={<Languages className="size-3.5" aria-hidden="true" />}
          options={LANGUAGE_OPTIONS}
          value={active}
          onChange={(locale) => void switchLocale(locale)}
        />
      </div>
    </header>
  );
}
