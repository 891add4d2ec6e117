export * from "./types";
export * from "./columns";
export { boardStatus, isEpic, issueTypeOf, parentOf, issuesById, type BoardStatus } from "./issue-fields";
export {
  emptyLayout,
  toBoardOrder,
  defaultLayout,
  layoutsEqual,
  layoutColumnOf,
  reconcileLayout,
  inProgressEpics,
  moveCard,
  dropTargetColumn,
  applyReorderPatch,
} from "./layout";
export { buildDisplayColumns, displayColumnOfIssue } from "./display";
export { blockersOf, epicBlockers, effectiveBlockedIds } from "./epic-blocking";
