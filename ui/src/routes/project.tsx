import { ProjectRoute } from "./router";

// The project board; built out by the board.
export function component() {
  const { path } = ProjectRoute.useSearch();
  return <main className="flex-1" data-page="project" data-path={path} />;
}
