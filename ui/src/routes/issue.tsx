import { getRouteApi } from "@tanstack/react-router";

const route = getRouteApi("/issue");

// One issue; built out by the issue page.
export function component() {
  const { path, id } = route.useSearch();
  return <main className="flex-1" data-page="issue" data-path={path} data-id={id} />;
}
