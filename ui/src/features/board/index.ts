// The board feature: the project page, the board model and the issue queries and write hooks that
// other features (issue page, agent chat, archive) build on.
export { ProjectPage } from "./project-page";
export * from "./model";
export * from "./hooks/use-issues";
