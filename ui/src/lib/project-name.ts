import type { AppState } from "./types";

/** The project's name in the application state; else the last part of its path; else the path. */
export function projectName(state: AppState | undefined, path: string): string {
  const project = state?.projects.find((entry) => entry.path === path);
  if (project && project.name !== "") return project.name;
  return (
    path
      .split("/")
      .filter((part) => part !== "")
      .pop() ?? path
  );
}
