import { getRouteApi } from "@tanstack/react-router";
import { ProjectPage } from "../features/board/project-page";

const route = getRouteApi("/project");

export function component() {
  const { path } = route.useSearch();
  // A new project starts the page afresh: view, filters and reset counter included.
  return <ProjectPage key={path} path={path} />;
}
