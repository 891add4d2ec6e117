import { describe, expect, it } from "vitest";
import type { AppState } from "../../lib/types";
import { errorText } from "../../lib/error-text";
import { wire } from "../../lib/wire";
import { groupProjects, hasRoot } from "./projects";

const alpha = { name: "alpha", path: "/dev/alpha" };
const beta = { name: "beta", path: "/dev/beta" };
const gamma = { name: "gamma", path: "/dev/gamma" };

/** The state the page holds after an answer with this root: none when the answer is refused. */
function state(devRoot: unknown): AppState | undefined {
  try {
    return wire.appState({ dev_root: devRoot, projects: [], ignored: [], issues: {} }, "the answer");
  } catch {
    return undefined;
  }
}

describe("hasRoot", () => {
  it.each([
    [null, false],
    [undefined, false],
    ["", false],
    [42, false],
    ["/", true],
    ["/home/me/dev", true],
  ])("dev_root %j counts as a root: %s", (devRoot, expected) => {
    expect(hasRoot(state(devRoot))).toBe(expected);
  });

  it("is false while there is no state", () => {
    expect(hasRoot(undefined)).toBe(false);
  });
});

describe("groupProjects", () => {
  it("keeps the scan's order in both groups and drops ignored paths that name no project", () => {
    const groups = groupProjects({
      projects: [alpha, beta, gamma],
      ignored: ["/dev/gone", gamma.path, alpha.path],
    });
    expect(groups).toEqual({ visible: [beta], ignored: [alpha, gamma] });
  });

  it("matches ignored paths exactly", () => {
    const groups = groupProjects({ projects: [alpha], ignored: ["/dev/alpha/", "/DEV/alpha"] });
    expect(groups).toEqual({ visible: [alpha], ignored: [] });
  });

  it("reads missing lists as empty", () => {
    expect(groupProjects({} as AppState)).toEqual({ visible: [], ignored: [] });
  });
});

describe("errorText", () => {
  it.each([
    ["scan task failed: boom", "scan task failed: boom"],
    [new Error("dialog refused"), "dialog refused"],
    [404, "404"],
  ])("of %j is %j", (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
