// The searchable issues: every cached issue of the application state, with its project.
import { projectName } from "../../lib/project-name";
import type { AppState, Issue } from "../../lib/types";

export interface SearchEntry {
  issue: Issue;
  /** The path under which the issue's cache is stored. */
  projectPath: string;
  projectName: string;
}

function entriesOf(state: AppState, path: string, out: SearchEntry[]): void {
  const cache = state.issues[path];
  if (!cache) return;
  const name = projectName(state, path);
  for (const issue of cache.issues) out.push({ issue, projectPath: path, projectName: name });
}

/** Every issue of every project that is not ignored, in the order of the state's caches. */
export function buildSearchCorpus(state: AppState | null | undefined): SearchEntry[] {
  const corpus: SearchEntry[] = [];
  if (!state) return corpus;
  const ignored = new Set(state.ignored);
  for (const path of Object.keys(state.issues)) {
    if (!ignored.has(path)) entriesOf(state, path, corpus);
  }
  return corpus;
}

/** The issues of one project, none when the project is ignored (its own pages may still be open). */
export function buildProjectCorpus(state: AppState | null | undefined, projectPath: string): SearchEntry[] {
  const corpus: SearchEntry[] = [];
  if (state && !state.ignored.includes(projectPath)) entriesOf(state, projectPath, corpus);
  return corpus;
}

/** The issue's id. */
export function issueIdOf(entry: SearchEntry): string {
  return entry.issue.id;
}

/** One key per issue and project: clones and worktrees of a project share issue ids. */
export function entryKey(entry: SearchEntry): string {
  return `${entry.projectPath}\u0000${issueIdOf(entry)}`;
}
