import { ArchiveRoute } from "./router";

// Archived cards of a project; built out by the archive page.
export function component() {
  const { path } = ArchiveRoute.useSearch();
  return <main className="flex-1" data-page="archive" data-path={path} />;
}
