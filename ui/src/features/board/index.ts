// The board feature: the project page.
export { ProjectPage } from "./project-page";
