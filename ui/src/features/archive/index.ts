// The archive page: a project's archived cards by how long ago they were finished, and restore.
export { ArchivePage } from "./archive-page";
