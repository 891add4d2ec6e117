import { useNavigate } from "@tanstack/react-router";
import { Kbd } from "../../components/kbd";
import { Logo } from "../../components/logo";
import { SHORTCUTS, shortcutLabel } from "../../lib/platform-keys";
import { useT } from "../../lib/translate";
import { useShortcut } from "../../lib/use-shortcut";
import { useCommandPalette } from "../search";
import { UpdateButton } from "../updates";
import { onDragRegionMouseDown } from "./drag-region";
import { SettingsMenu } from "./settings-menu";

/** The window's title bar on every page: drag region, palette button, update button, settings menu. */
export function AppHeader() {
  const t = useT();
  const navigate = useNavigate();
  const { openPalette, mounted: paletteMounted } = useCommandPalette();
  useShortcut(SHORTCUTS.home, () => void navigate({ to: "/" }));

  const paletteKeys = shortcutLabel(SHORTCUTS.palette);
  const searchLabel = t("header.search", "Search / navigation ({shortcut})", { shortcut: paletteKeys });

  return (
    <header
      data-drag-region
      onMouseDown={onDragRegionMouseDown}
      className="sticky top-0 z-40 grid h-12 shrink-0 grid-cols-[1fr_auto_1fr] items-center border-b border-border bg-background/80 backdrop-blur select-none"
    >
      <div data-drag-region className="h-full pl-20" />
      <button
        type="button"
        data-no-drag
        title={searchLabel}
        aria-label={searchLabel}
        onClick={openPalette}
        className="flex items-center gap-2 rounded-lg px-2 py-1 hover:bg-muted"
      >
        <Logo />
        {/* Without a palette (the error page) the shortcut does nothing, so it is not shown. The
            key cap is hidden in narrow windows by a wrapper of its own, so that it takes no class
            to merge. */}
        {paletteMounted && (
          <span className="flex max-sm:hidden">
            <Kbd>{paletteKeys}</Kbd>
          </span>
        )}
      </button>
      <div data-drag-region className="flex h-full items-center justify-end gap-1.5 pr-3">
        <UpdateButton />
        <SettingsMenu />
      </div>
    </header>
  );
}
