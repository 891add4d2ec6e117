import type { AppState, Project } from "../../lib/types";

/** A root counts only when it is set and not empty. */
export function hasRoot(state: AppState | undefined): state is AppState & { dev_root: string } {
  return state !== undefined && state.dev_root !== null && state.dev_root !== "";
}

export interface ProjectGroups {
  visible: Project[];
  ignored: Project[];
}

/**
 * Splits the scanned projects into those shown as cards and the ignored ones, both in the scan's
 * order. An ignored path that names no scanned project appears in neither.
 */
export function groupProjects(state: Pick<AppState, "projects" | "ignored">): ProjectGroups {
  const ignoredPaths = new Set(state.ignored ?? []);
  const visible: Project[] = [];
  const ignored: Project[] = [];
  for (const project of state.projects ?? []) {
    (ignoredPaths.has(project.path) ? ignored : visible).push(project);
  }
  return { visible, ignored };
}
