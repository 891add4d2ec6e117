// Small corpora for the search tests.
import type { Issue } from "../../lib/types";
import type { SearchEntry } from "./corpus";

export function entry(issue: Partial<Issue> & { id: string }, projectPath = "/dev/alpha"): SearchEntry {
  return {
    issue: { status: "open", ...issue } as Issue,
    projectPath,
    projectName: projectPath.slice(projectPath.lastIndexOf("/") + 1),
  };
}
