// The palette's panel: the search field, the navigation and issue groups and the footer. It is
// loaded the first time the palette opens, or when the page is idle after its first paint (see
// command-palette.tsx), so that the command menu's code is not part of the start.
import { useNavigate } from "@tanstack/react-router";
import { FolderOpen, Globe, House } from "lucide-react";
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { Project } from "../../../lib/types";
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
const isIssueValue = (value: string | undefined) => value?.startsWith("issue:") === true;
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
type Choose = (target: Target) => void;

/** The list it is given, or the one of the last render when that holds the same elements. */
function useSameList<T>(list: readonly T[]): readonly T[] {
  const [kept, setKept] = useState(list);
  if (kept === list || (kept.length === list.length && kept.every((item, i) => item === list[i]))) return kept;
  setKept(list);
  return list;
}

// The navigation entries and the footer change only with what they show, not with every
// keystroke: drawn apart from the panel, they are not drawn again (nor handed to the command menu
// again) while a query is typed.
const HomeOption = memo(function HomeOption({ onChoose }: { onChoose: Choose }) {
  const t = useT();
  const onSelect = useCallback(() => onChoose({ to: "/" }), [onChoose]);
  return (
    <CommandItem value={HOME_VALUE} onSelect={onSelect}>
      <House className="size-4 shrink-0 text-muted-foreground" aria-hidden="true" />
      <span className="flex-1 truncate">{t("palette.home", "Return to Home")}</span>
      <Kbd className="ml-auto">{shortcutLabel(SHORTCUTS.home)}</Kbd>
    </CommandItem>
  );
});

const ProjectOption = memo(function ProjectOption({ project, onChoose }: { project: Project; onChoose: Choose }) {
  const t = useT();
  const onSelect = useCallback(() => onChoose({ to: "/project", path: project.path }), [onChoose, project.path]);
  return (
    <CommandItem value={projectValue(project.path)} onSelect={onSelect}>
      <FolderOpen className="size-4 shrink-0 text-muted-foreground" aria-hidden="true" />
      <span className="flex-1 truncate">{t("palette.openProject", "Open {name}", { name: project.name })}</span>
    </CommandItem>
  );
});

const NavigationGroup = memo(function NavigationGroup({
  showHome,
  projects,
  onChoose,
}: {
  showHome: boolean;
  projects: readonly Project[];
  onChoose: Choose;
}) {
  const t = useT();
  return (
    <CommandGroup heading={t("palette.nav", "Navigation")}>
      {showHome && <HomeOption onChoose={onChoose} />}
      {projects.map((project) => (
        <ProjectOption key={project.path} project={project} onChoose={onChoose} />
      ))}
    </CommandGroup>
  );
});

const PaletteFooter = memo(function PaletteFooter({
  showScopeSwitch,
  scoped,
  onToggleScope,
}: {
  showScopeSwitch: boolean;
  scoped: boolean;
  onToggleScope: () => void;
}) {
  const t = useT();
  return (
    <div className="flex items-center gap-3 border-t border-border px-3 py-2 text-[11px] text-muted-foreground">
      {showScopeSwitch && (
        <button
          type="button"
          aria-pressed={!scoped}
          onClick={onToggleScope}
          className={cn(
            "inline-flex items-center gap-1.5 rounded-md px-1.5 py-1 hover:bg-muted hover:text-foreground",
            !scoped && "text-foreground",
          )}
        >
          <Globe className="size-3.5" aria-hidden="true" />
          {scoped ? t("palette.scope.expand", "Search all projects") : t("palette.scope.collapse", "Search this project only")}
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
  );
});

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
  const shownProjects = useSameList(view.projects);
  const [chosen, setChosen] = useState("");
  // Every entry listed, in the order shown.
  const values = [
    ...(view.showHome ? [HOME_VALUE] : []),
    ...view.projects.map((project) => projectValue(project.path)),
    ...(view.showIssues ? results.map(issueOptionValue) : []),
  ];
  // After a keystroke the menu highlights the first entry of the new list, and scrolls it into
  // view, which lays the list out in the middle of the keystroke. When the first issue row was
  // highlighted and an issue row is first again, it is the same row: it is highlighted with the
  // keystroke's own render, so that the menu finds it highlighted already and has nothing to move.
  const listed = useRef({ query, first: values[0] });
  const keepsFirstRow =
    query !== listed.current.query && chosen === listed.current.first && isIssueValue(chosen) && isIssueValue(values[0]);
  // The entry highlighted is the one chosen from here on: when the menu then highlights the first
  // entry of a new list, it names the entry already shown and the panel is not drawn again for it.
  const shown = highlighted(keepsFirstRow ? values[0]! : chosen, values);
  if (shown !== chosen) setChosen(shown);
  useLayoutEffect(() => {
    listed.current = { query, first: values[0] };
  });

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

  const toggleScope = useCallback(() => setAllProjects((value) => !value), []);
  useShortcut(SHORTCUTS.paletteScope, toggleScope, {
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
          value={shown}
          onValueChange={setChosen}
        >
          <CommandInput
            autoFocus
            value={query}
            onValueChange={setQuery}
            placeholder={t("palette.placeholder", "Search issues or jump to a project…")}
          />
          <CommandList>
            {view.showNavigation && <NavigationGroup showHome={view.showHome} projects={shownProjects} onChoose={choose} />}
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
        <PaletteFooter showScopeSwitch={view.showScopeSwitch} scoped={view.scoped} onToggleScope={toggleScope} />
      </div>
    </div>
  );
}
