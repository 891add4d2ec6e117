import { isEpic, issuesById, parentOf } from "./issue-fields";
import type { BoardIssue, DependencyEdge, EpicBlockerPair } from "./types";

function edgeKind(edge: DependencyEdge): unknown {
  return edge.type !== undefined ? edge.type : edge.dependency_type;
}

/** The open issues that block one issue, in the order of its dependency edges. */
export function blockersOf<T extends BoardIssue>(issue: BoardIssue, byId: ReadonlyMap<string, T>): T[] {
  const taken = new Set<string>();
  const blockers: T[] = [];
  for (const edge of issue.dependencies ?? []) {
    if (typeof edge !== "object" || edge === null) continue;
    const { depends_on_id: blockerId } = edge as DependencyEdge;
    if (edgeKind(edge as DependencyEdge) !== "blocks") continue;
    if (typeof blockerId !== "string" || blockerId === issue.id || taken.has(blockerId)) continue;
    taken.add(blockerId);
    const blocker = byId.get(blockerId);
    if (blocker !== undefined && blocker.status !== "closed") blockers.push(blocker);
  }
  return blockers;
}

/**
 * Epics held up from outside: for each epic, its tracker-blocked direct children paired with each
 * of their open blockers that is neither the epic nor one of its children. Epics with no such pair
 * are left out; grandchildren do not count.
 */
export function epicBlockers<T extends BoardIssue>(
  issues: readonly T[],
  blockedIds: ReadonlySet<string>,
): Map<string, EpicBlockerPair<T>[]> {
  const byId = issuesById(issues);
  const childrenOf = new Map<string, T[]>();
  for (const issue of issues) {
    const parent = parentOf(issue);
    if (parent === null) continue;
    const group = childrenOf.get(parent);
    if (group) group.push(issue);
    else childrenOf.set(parent, [issue]);
  }

  const result = new Map<string, EpicBlockerPair<T>[]>();
  for (const epic of issues) {
    if (!isEpic(epic) || result.has(epic.id)) continue;
    const children = childrenOf.get(epic.id);
    if (!children) continue;
    const members = new Set([epic.id, ...children.map((child) => child.id)]);
    const seen = new Set<string>();
    const pairs: EpicBlockerPair<T>[] = [];
    for (const child of children) {
      if (!blockedIds.has(child.id)) continue;
      for (const blocker of blockersOf(child, byId)) {
        const key = JSON.stringify([child.id, blocker.id]);
        if (members.has(blocker.id) || seen.has(key)) continue;
        seen.add(key);
        pairs.push({ child, blocker });
      }
    }
    if (pairs.length > 0) result.set(epic.id, pairs);
  }
  return result;
}

/** The blocked set pages draw with: the tracker's blocked ids plus every epic blocked from outside. */
export function effectiveBlockedIds(blockedIds: Iterable<string>, epicBlocking: ReadonlyMap<string, unknown>): Set<string> {
  const ids = new Set(blockedIds);
  for (const epicId of epicBlocking.keys()) ids.add(epicId);
  return ids;
}
