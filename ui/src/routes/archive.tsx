import { getRouteApi } from "@tanstack/react-router";
import { ArchivePage } from "../features/archive/archive-page";

const route = getRouteApi("/archive");

export function component() {
  const { path } = route.useSearch();
  return <ArchivePage key={path} path={path} />;
}
