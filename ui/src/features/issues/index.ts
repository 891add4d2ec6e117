// Issues: the board model (columns, layouts, reconciliation, blocking) and the issue queries and
// writes that the board, the issue page, the archive and the agent chat build on.
export * from "./model";
export * from "./hooks/use-issues";
