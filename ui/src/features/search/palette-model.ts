// What the palette lists for a query, apart from the issue search itself.
import type { AppState, Project } from "../../lib/types";

/** The projects that are not ignored, in list order; none while the state is absent. */
export function visibleProjects(state: AppState | null | undefined): Project[] {
  if (!state) return [];
  const ignored = new Set(state.ignored);
  return state.projects.filter((project) => !ignored.has(project.path));
}

/** A matcher for the navigation entries: every text matches the empty query. */
export function navigationMatcher(query: string): (text: string) => boolean {
  const m = query.trim().toLowerCase();
  return (text) => m === "" || text.toLowerCase().includes(m);
}

export interface PaletteView {
  scoped: boolean;
  scopeName: string;
  showHome: boolean;
  projects: Project[];
  showNavigation: boolean;
  showIssues: boolean;
  showScopeSwitch: boolean;
}

export function paletteView(input: {
  query: string;
  homeLabel: string;
  projects: Project[];
  currentProject: string | null;
  allProjects: boolean;
}): PaletteView {
  const matches = navigationMatcher(input.query);
  const typed = input.query.trim() !== "";
  const current = input.currentProject;
  const scoped = current !== null && !input.allProjects;
  const named = current === null ? undefined : input.projects.find((project) => project.path === current);
  const scopeName = current === null ? "" : (named?.name ?? current.slice(current.lastIndexOf("/") + 1));
  const showHome = matches(input.homeLabel) || matches("home");
  const projects = input.projects.filter((project) => matches(project.name) || matches(project.path));
  return {
    scoped,
    scopeName,
    showHome,
    projects,
    showNavigation: showHome || projects.length > 0,
    showIssues: typed,
    showScopeSwitch: typed && current !== null,
  };
}
