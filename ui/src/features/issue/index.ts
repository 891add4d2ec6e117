// The issue page's helpers that other features share.
export { projectName } from "./project-name";
