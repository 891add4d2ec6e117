// The issue page: one issue in full, with its children and related issues unfolding in place.
export { IssuePage } from "./issue-page";
export { projectName } from "./project-name";
