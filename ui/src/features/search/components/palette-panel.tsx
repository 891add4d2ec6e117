// The palette's panel: the search field, the navigation and issue groups and the footer. It is
// loaded the first time the palette opens, or when the page is idle after its first paint (see
// command-palette.tsx), so that the command menu's code is not part of the start.
import { useNavigate } from "@tanstack/react-router";
import { FolderOpen, Globe, House } from "lucide-react";
import { useCallback, useMemo, useState } from "react";
import { Kbd } from "../../../components/kbd";
import { cn } from "../../../lib/cn";
import { SHORTCUTS, shortcutLabel } from "../../../lib/platform-keys";
import { useT } from "../../../lib/translate";
import { useShortcut } from "../../../lib/use-shortcut";
import { useCachedAppState } from "../cached-app-state";
import { issueIdOf, type SearchEntry } from "../corpus";
import { paletteView, visibleProjects } from "../palette-model";
import { splitTerms } from "../terms";
import { useIssueSearch } from "../use-issue-search";
import { useCurrentProject } from "./current-project";
import { CommandGroup, CommandInput, CommandItem, CommandList, CommandRoot, CommandSeparator } from "./command-menu";
import { IssueOptions, issueOptionValue } from "./issue-options";

const PALETTE_LABEL = "Command palette";
const NO_RESULTS: readonly SearchEntry[] = [];
const RESULT_LIMIT = 50;
// The palette lists exactly the entries it computed; the menu's own scoring of each entry's value
// against the query would go unused.
const KEEP_EVERY_ENTRY = () => 1;

const HOME_VALUE = "nav:home";
const projectValue = (path: string) => `nav:project:${path}`;

/**
 * The entry to highlight: the one the menu highlighted while it is still listed, else the first.
 * The issue rows keep their places and change their values when the hits by meaning join the
 * list, so the menu would neither see the highlighted row go nor highlight a row where none was.
 */
function highlighted(chosen: string, values: readonly string[]): string {
  // The menu compares values trimmed.
  return values.find((value) => value.trim() === chosen) !== undefined ? chosen : (values[0]?.trim() ?? "");
}

type Target = { to: "/" } | { to: "/project"; path: string } | { to: "/issue"; path: string; id: string };

export function PalettePanel({ onClose }: { onClose: () => void }) {
  const t = useT();
  const navigate = useNavigate();
  const state = useCachedAppState();
  const currentProject = useCurrentProject();
  const [query, setQuery] = useState("");
  const [allProjects, setAllProjects] = useState(false);

  const projects = useMemo(() => visibleProjects(state), [state]);
  const view = paletteView({
    query,
    homeLabel: t("palette.home", "Return to Home"),
    projects,
    currentProject,
    allProjects,
  });
  const results = useIssueSearch(query, {
    limit: RESULT_LIMIT,
    projectFilter: view.scoped && currentProject !== null ? currentProject : undefined,
  });
  const terms = useMemo(() => splitTerms(query), [query]);
  const [chosen, setChosen] = useState("");
  // Every entry listed, in the order shown.
  const values = [
    ...(view.showHome ? [HOME_VALUE] : []),
    ...view.projects.map((project) => projectValue(project.path)),
    ...(view.showIssues ? results.map(issueOptionValue) : []),
  ];

  const choose = useCallback(
    (target: Target) => {
      onClose();
      if (target.to === "/") void navigate({ to: "/" });
      else if (target.to === "/project") void navigate({ to: "/project", search: { path: target.path } });
      else void navigate({ to: "/issue", search: { path: target.path, id: target.id } });
    },
    [onClose, navigate],
  );
  const chooseIssue = useCallback(
    (entry: SearchEntry) => choose({ to: "/issue", path: entry.projectPath, id: issueIdOf(entry) }),
    [choose],
  );

  useShortcut(SHORTCUTS.paletteScope, () => setAllProjects((value) => !value), {
    enabled: currentProject !== null,
    inTextFields: true,
  });

  return (
    <div className="fixed inset-0 z-50">
      {/* The dimmed backdrop lies beside the panel, not around it: a fading layer that held the
          panel would have the whole window drawn apart and blended again in every frame of the
          opening, which without a graphics processor delays the frame of the first keystroke. */}
      <div className="command-overlay absolute inset-0 bg-black/40" data-palette-backdrop aria-hidden="true" onClick={onClose} />
      <div
        role="dialog"
        aria-modal="true"
        aria-label={PALETTE_LABEL}
        className="command-panel relative mx-auto mt-[12vh] w-[calc(100%-2rem)] max-w-xl overflow-hidden rounded-app border border-border bg-card shadow-2xl"
      >
        <CommandRoot
          shouldFilter={false}
          filter={KEEP_EVERY_ENTRY}
          vimBindings={false}
          label={PALETTE_LABEL}
          aria-label={PALETTE_LABEL}
          value={highlighted(chosen, values)}
          onValueChange={setChosen}
        >
          <CommandInput
            autoFocus
            value={query}
            onValueChange={setQuery}
            placeholder={t("palette.placeholder", "Search issues or jump to a project…")}
          />
          <CommandList>
            {view.showNavigation && (
              <CommandGroup heading={t("palette.nav", "Navigation")}>
                {view.showHome && (
                  <CommandItem value={HOME_VALUE} onSelect={() => choose({ to: "/" })}>
                    <House className="size-4 shrink-0 text-muted-foreground" aria-hidden="true" />
                    <span className="flex-1 truncate">{t("palette.home", "Return to Home")}</span>
                    <Kbd className="ml-auto">{shortcutLabel(SHORTCUTS.home)}</Kbd>
                  </CommandItem>
                )}
                {view.projects.map((project) => (
                  <CommandItem
                    key={project.path}
                    value={projectValue(project.path)}
                    onSelect={() => choose({ to: "/project", path: project.path })}
                  >
                    <FolderOpen className="size-4 shrink-0 text-muted-foreground" aria-hidden="true" />
                    <span className="flex-1 truncate">{t("palette.openProject", "Open {name}", { name: project.name })}</span>
                  </CommandItem>
                ))}
              </CommandGroup>
            )}
            {view.showNavigation && view.showIssues && <CommandSeparator alwaysRender />}
            {/* Mounted from the opening on, hidden while there is no query, so that its rows are in place. */}
            <div hidden={!view.showIssues}>
              <CommandGroup
                heading={
                  !view.showIssues
                    ? undefined
                    : view.scoped
                      ? t("palette.issuesIn", "Issues · {project}", { project: view.scopeName })
                      : t("palette.issues", "Issues")
                }
              >
                {view.showIssues && results.length === 0 && (
                  <div className="px-2 py-3 text-sm text-muted-foreground">
                    {view.scoped ? t("palette.noneInProject", "No matches in this project.") : t("palette.empty", "No matches.")}
                  </div>
                )}
                <IssueOptions
                  results={view.showIssues ? results : NO_RESULTS}
                  terms={terms}
                  showProject={!view.scoped}
                  onChoose={chooseIssue}
                />
              </CommandGroup>
            </div>
          </CommandList>
        </CommandRoot>
        <div className="flex items-center gap-3 border-t border-border px-3 py-2 text-[11px] text-muted-foreground">
          {view.showScopeSwitch && (
            <button
              type="button"
              aria-pressed={!view.scoped}
              onClick={() => setAllProjects((value) => !value)}
              className={cn(
                "inline-flex items-center gap-1.5 rounded-md px-1.5 py-1 hover:bg-muted hover:text-foreground",
                !view.scoped && "text-foreground",
              )}
            >
              <Globe className="size-3.5" aria-hidden="true" />
              {view.scoped
                ? t("palette.scope.expand", "Search all projects")
                : t("palette.scope.collapse", "Search this project only")}
              <Kbd>{shortcutLabel(SHORTCUTS.paletteScope)}</Kbd>
            </button>
          )}
          <div className="ml-auto flex items-center gap-3">
            <span className="inline-flex items-center gap-1">
              <Kbd>↑↓</Kbd>
              {t("palette.hint.move", "Navigate")}
            </span>
            <span className="inline-flex items-center gap-1">
              <Kbd>↵</Kbd>
              {t("palette.hint.open", "Open")}
            </span>
            <span className="inline-flex items-center gap-1">
              <Kbd>esc</Kbd>
              {t("palette.hint.close", "Close")}
            </span>
          </div>
        </div>
      </div>
    </div>
  );
}
