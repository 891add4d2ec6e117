import type { QueryClient } from "@tanstack/react-query";
import { createRootRouteWithContext, createRoute, createRouter } from "@tanstack/react-router";
import { lazyPage } from "../lib/lazy-page";
import { queryClient } from "../lib/query-client";
import { validateIssueSearch, validatePathSearch } from "../lib/search-params";
import { RootError } from "./root-error";
import { RootLayout } from "./root-layout";

export interface RouterContext {
  queryClient: QueryClient;
}

export const rootRoute = createRootRouteWithContext<RouterContext>()({
  component: RootLayout,
  errorComponent: RootError,
});

export const IndexRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/",
  component: lazyPage(() => import("./home")),
});

export const ProjectRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/project",
  validateSearch: validatePathSearch,
  component: lazyPage(() => import("./project")),
});

export const IssueRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/issue",
  validateSearch: validateIssueSearch,
  component: lazyPage(() => import("./issue")),
});

export const ArchiveRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/archive",
  validateSearch: validatePathSearch,
  component: lazyPage(() => import("./archive")),
});

export const routeTree = rootRoute.addChildren([IndexRoute, ProjectRoute, IssueRoute, ArchiveRoute]);

export const router = createRouter({ routeTree, context: { queryClient } });

/**
 * Loads the code of the pages that `pathname` shows, ahead of the router's own load. Never fails:
 * a page whose code cannot be loaded is shown by the error page once the router renders it.
 */
export async function preloadPagesAt(pathname: string): Promise<void> {
  const [routes] = router.getMatchedRoutes(pathname);
  await Promise.all(routes.map((route) => router.loadRouteChunk(route)?.catch(() => {})));
}

declare module "@tanstack/react-router" {
  interface Register {
    router: typeof router;
  }
}
