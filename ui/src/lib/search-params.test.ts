import { createMemoryHistory, createRootRoute, createRoute, createRouter } from "@tanstack/react-router";
import { describe, expect, it } from "vitest";
import { validateIssueSearch, validatePathSearch } from "./search-params";

describe("search parameters", () => {
  it.each([
    { search: { path: "/src/app" }, path: { path: "/src/app" }, issue: { path: "/src/app", id: "" } },
    { search: {}, path: { path: "" }, issue: { path: "", id: "" } },
    { search: { path: "/p", id: "p-1" }, path: { path: "/p" }, issue: { path: "/p", id: "p-1" } },
    { search: { path: 12, id: ["a"] }, path: { path: "" }, issue: { path: "", id: "" } },
    { search: { path: { nested: "x" }, id: null }, path: { path: "" }, issue: { path: "", id: "" } },
    { search: { path: "/p", extra: "dropped" }, path: { path: "/p" }, issue: { path: "/p", id: "" } },
  ])("$search", ({ search, path, issue }) => {
    expect(validatePathSearch(search)).toStrictEqual(path);
    expect(validateIssueSearch(search)).toStrictEqual(issue);
  });

  it.each([
    { url: "/project", expected: { path: "" } },
    { url: "/project?path=%2Fwork%2Fa", expected: { path: "/work/a" } },
    { url: "/project?path=42", expected: { path: "" } },
    { url: "/issue?path=%2Fwork%2Fa", expected: { path: "/work/a", id: "" } },
    { url: "/issue?path=%2Fwork%2Fa&id=a-7&q=1", expected: { path: "/work/a", id: "a-7" } },
  ])("the router reads $url as $expected", async ({ url, expected }) => {
    const root = createRootRoute();
    const routes = [
      createRoute({ getParentRoute: () => root, path: "/project", validateSearch: validatePathSearch }),
      createRoute({ getParentRoute: () => root, path: "/issue", validateSearch: validateIssueSearch }),
    ];
    const router = createRouter({
      routeTree: root.addChildren(routes),
      history: createMemoryHistory({ initialEntries: [url] }),
    });
    await router.load();
    const leaf = router.state.matches[router.state.matches.length - 1];
    expect(leaf?.search).toMatchObject(expected);
  });
});
