import { getRouteApi } from "@tanstack/react-router";

const route = getRouteApi("/archive");

// Archived cards of a project; built out by the archive page.
export function component() {
  const { path } = route.useSearch();
  return <main className="flex-1" data-page="archive" data-path={path} />;
}
