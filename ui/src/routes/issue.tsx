import { IssueRoute } from "./router";

// One issue; built out by the issue page.
export function component() {
  const { path, id } = IssueRoute.useSearch();
  return <main className="flex-1" data-page="issue" data-path={path} data-id={id} />;
}
