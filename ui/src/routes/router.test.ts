import { describe, expect, it, vi } from "vitest";

const loaded = vi.hoisted(() => [] as string[]);
vi.mock("./home", () => {
  loaded.push("home");
  return { component: () => null };
});
vi.mock("./project", () => {
  loaded.push("project");
  return { component: () => null };
});
vi.mock("./issue", () => {
  loaded.push("issue");
  throw new Error("chunk missing");
});
vi.mock("./archive", () => {
  loaded.push("archive");
  return { component: () => null };
});

import { preloadPagesAt } from "./router";

describe("preloading the pages of a location", () => {
  it("loads the code of the page that the location shows, and only that", async () => {
    await preloadPagesAt("/project");
    expect(loaded).toEqual(["project"]);
    await preloadPagesAt("/");
    expect(loaded).toEqual(["project", "home"]);
  });

  it("settles when the page's code cannot be loaded", async () => {
    await expect(preloadPagesAt("/issue")).resolves.toBeUndefined();
    expect(loaded).toContain("issue");
  });
});
