import { describe, expect, it } from "vitest";
import type { AppState } from "../../lib/types";
import { buildSearchCorpus } from "./corpus";

describe("a search entry's project name", () => {
  // The palette names a project as the board and the issue page do.
  it.each([
    ["the state's name", { name: "Alpha", path: "/dev/alpha" }, "/dev/alpha", "Alpha"],
    ["the path's last part for an empty name", { name: "", path: "/dev/alpha" }, "/dev/alpha", "alpha"],
    ["the path's last part past a closing slash", null, "/dev/beta/", "beta"],
  ])("is %s", (_what, project, path, expected) => {
    const state: AppState = {
      dev_root: "/dev",
      projects: project ? [project] : [],
      ignored: [],
      issues: { [path]: { fetched_at: "", issues: [{ id: "qd-1" }], blocked_ids: [], order: null, archived_ids: [] } },
    };
    expect(buildSearchCorpus(state).map((entry) => entry.projectName)).toEqual([expected]);
  });
});
