import { FolderSearch, RefreshCw } from "lucide-react";
import { startTransition, useEffect, useState } from "react";
import { api, pickDirectory } from "../../lib/api";
import { afterFrame } from "../../lib/idle-after-draw";
import type { AppState } from "../../lib/types";
import { useT } from "../../lib/translate";
import { CenteredNote } from "./centered-note";
import { IgnoredProjects } from "./ignored-projects";
import { ProjectCard } from "./project-card";
import { groupProjects } from "./projects";
import { useSetDevRoot } from "./use-projects";

const outlinedButton =
  "inline-flex items-center gap-1.5 rounded-lg border border-border bg-card px-2.5 py-1 text-xs font-medium text-foreground transition-colors hover:bg-muted disabled:cursor-default disabled:opacity-60 focus-visible:outline-2 focus-visible:outline-primary";

// The least height of a card with the gap below it in CSS pixels (a 2.25rem icon, 0.75rem of padding
// above and below, the border, a 0.5rem gap): the window cannot show more cards than its height
// holds of these.
const CARD_LEAST_HEIGHT_PX = 70;

function cardsTheWindowHolds(): number {
  return Math.max(1, Math.ceil(window.innerHeight / CARD_LEAST_HEIGHT_PX));
}

/**
 * False until the component has been on a drawn frame, then true for good. The change renders
 * as a transition, so that a click or a key in the meantime comes first.
 */
function useOnScreen(): boolean {
  const [drawn, setDrawn] = useState(false);
  useEffect(() => {
    if (drawn) return;
    return afterFrame(() => startTransition(() => setDrawn(true)));
  }, [drawn]);
  return drawn;
}

interface ProjectListProps {
  state: AppState & { dev_root: string };
  rescanning: boolean;
  onRescan: () => void;
}

export function ProjectList({ state, rescanning, onRescan }: ProjectListProps) {
  const t = useT();
  const setDevRoot = useSetDevRoot();
  const { visible, ignored } = groupProjects(state);
  // The first frame draws the cards the window can show; those below it, and the ignored
  // projects after them, come in the next (each card is a link with icons, some milliseconds of
  // the page's start apiece).
  const onScreen = useOnScreen();
  const drawnNow = onScreen ? visible : visible.slice(0, cardsTheWindowHolds());
  const complete = drawnNow.length === visible.length;

  // Neither progress nor failure of a folder change is shown; the new state shows the new root.
  const changeFolder = async () => {
    const home = await api.getHomeDir().catch(() => "");
    const chosen = await pickDirectory(state.dev_root || home).catch(() => null);
    if (chosen !== null) setDevRoot.mutate(chosen);
  };

  let empty: string;
  if (rescanning) empty = t("projects.scanning", "Scanning folder…");
  else if (ignored.length > 0) empty = t("projects.allIgnored", "All discovered projects are ignored.");
  else empty = t("projects.empty", "No quarn projects found in this folder.");

  return (
    <div className="mx-auto flex w-full max-w-[48rem] flex-1 flex-col px-6 pt-6 pb-12">
      <header className="mb-4 flex items-start gap-4">
        <div className="min-w-0 flex-1">
          <h1 className="text-2xl font-bold">{t("projects.title", "Projects")}</h1>
          <p className="truncate text-xs text-muted-foreground" title={state.dev_root}>
            {state.dev_root}
          </p>
        </div>
        <div className="flex shrink-0 items-center gap-2 pt-1">
          <button type="button" data-no-drag disabled={rescanning} onClick={onRescan} className={outlinedButton}>
            <RefreshCw className={rescanning ? "size-3.5 animate-spin" : "size-3.5"} aria-hidden="true" />
            {t("projects.rescan", "Rescan")}
          </button>
          <button type="button" data-no-drag onClick={() => void changeFolder()} className={outlinedButton}>
            <FolderSearch className="size-3.5" aria-hidden="true" />
            {t("projects.changeFolder", "Change folder")}
          </button>
        </div>
      </header>
      {visible.length > 0 ? (
        <ul className="flex flex-col gap-2">
          {drawnNow.map((project) => (
            <li key={project.path}>
              <ProjectCard project={project} />
            </li>
          ))}
        </ul>
      ) : (
        <CenteredNote>{empty}</CenteredNote>
      )}
      {complete && <IgnoredProjects projects={ignored} />}
    </div>
  );
}
