import { useLingui } from "@lingui/react";
import { EllipsisVertical, Languages, Monitor, Moon, Sun } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Kbd } from "../../components/kbd";
import { SegmentedControl } from "../../components/segmented-control";
import { isSupportedLocale, switchLocale, type Locale } from "../../lib/i18n";
import { SHORTCUTS, shortcutLabel } from "../../lib/platform-keys";
import { useTheme, type ThemeChoice } from "../../lib/theme";
import { useT } from "../../lib/translate";
import { useEscapeLayer } from "../../lib/use-escape-layer";
import { useShortcut } from "../../lib/use-shortcut";

const LANGUAGE_OPTIONS = [
  { value: "en", label: "EN" },
  { value: "de", label: "DE" },
] as const;

function ShortcutLine({ label, keys }: { label: string; keys: string }) {
  return (
    <div className="flex items-center justify-between">
      <span>{label}</span>
      <Kbd>{keys}</Kbd>
    </div>
  );
}

/** The settings menu: theme and language, and the legend of the shortcuts it owns. */
export function SettingsMenu() {
  const t = useT();
  const { i18n } = useLingui();
  const { theme, setTheme } = useTheme();
  const [open, setOpen] = useState(false);
  const container = useRef<HTMLDivElement | null>(null);
  const panel = useRef<HTMLDivElement | null>(null);
  // Where the focus was before the menu took it, to give it back when the menu closes.
  const returnFocus = useRef<HTMLElement | null>(null);

  const close = useCallback(() => {
    setOpen(false);
    const back = returnFocus.current;
    returnFocus.current = null;
    if (back?.isConnected && panel.current?.contains(document.activeElement)) back.focus();
  }, []);
  const toggle = useCallback(() => {
    if (open) close();
    else setOpen(true);
  }, [open, close]);

  useShortcut(SHORTCUTS.menu, toggle, { inTextFields: true });
  useEscapeLayer(open, close, { passThrough: true });

  useEffect(() => {
    if (!open) return;
    // The menu takes the focus, so the shortcuts its legend shows work while it is open even
    // when it was opened from a text field.
    const active = document.activeElement;
    returnFocus.current = active instanceof HTMLElement && active !== document.body ? active : null;
    panel.current?.focus();
    const onMouseDown = (event: MouseEvent) => {
      if (!(event.target instanceof Node) || !container.current?.contains(event.target)) close();
    };
    document.addEventListener("mousedown", onMouseDown);
    return () => document.removeEventListener("mousedown", onMouseDown);
  }, [open, close]);

  const themeOptions = [
    { value: "system", label: <Monitor className="size-3.5" aria-hidden="true" />, title: t("theme.system", "System") },
    { value: "light", label: <Sun className="size-3.5" aria-hidden="true" />, title: t("theme.light", "Light") },
    { value: "dark", label: <Moon className="size-3.5" aria-hidden="true" />, title: t("theme.dark", "Dark") },
  ] as const satisfies readonly { value: ThemeChoice; label: unknown; title: string }[];
  const locale: Locale = isSupportedLocale(i18n.locale) ? i18n.locale : "en";
  const menuLabel = t("header.menu", "Menu ({shortcut})", { shortcut: shortcutLabel(SHORTCUTS.menu) });

  return (
    <div ref={container} className="relative">
      <button
        type="button"
        data-no-drag
        title={menuLabel}
        aria-label={menuLabel}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={toggle}
        className="flex size-7 items-center justify-center rounded-lg text-muted-foreground hover:bg-muted hover:text-foreground"
      >
        <EllipsisVertical className="size-4" aria-hidden="true" />
      </button>
      {open && (
        <div
          ref={panel}
          role="menu"
          tabIndex={-1}
          aria-label={menuLabel}
          data-no-drag
          className="absolute top-full right-0 z-50 mt-1.5 w-60 rounded-app border border-border bg-card p-3 text-card-foreground shadow-lg outline-none"
        >
          <div className="mb-1.5 text-[11px] font-medium text-muted-foreground">{t("menu.appearance", "Appearance")}</div>
          <SegmentedControl
            className="flex w-full"
            aria-label={t("menu.appearance", "Appearance")}
            options={themeOptions}
            value={theme}
            onChange={setTheme}
          />
          <div className="mt-3 mb-1.5 text-[11px] font-medium text-muted-foreground">{t("menu.language", "Language")}</div>
          <SegmentedControl
            className="flex w-full"
            aria-label={t("menu.language", "Language")}
            icon={<Languages className="size-3.5" aria-hidden="true" />}
            options={LANGUAGE_OPTIONS}
            value={locale}
            onChange={(next) => void switchLocale(next)}
          />
          <div className="mt-3 space-y-1.5 border-t border-border pt-2.5 text-[11px] text-muted-foreground">
            <ShortcutLine label={t("menu.shortcut.projects", "Projects")} keys={shortcutLabel(SHORTCUTS.home)} />
            <ShortcutLine label={t("menu.shortcut.menu", "This menu")} keys={shortcutLabel(SHORTCUTS.menu)} />
          </div>
        </div>
      )}
    </div>
  );
}
