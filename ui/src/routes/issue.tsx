import { getRouteApi } from "@tanstack/react-router";
import { IssuePage } from "../features/issue/issue-page";

const route = getRouteApi("/issue");

export function component() {
  const { path, id } = route.useSearch();
  // Another issue starts the page afresh, its agent chat included.
  return <IssuePage key={JSON.stringify([path, id])} path={path} id={id} />;
}
