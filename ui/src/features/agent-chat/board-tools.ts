// The brokered board tools: the agent's reads of the project's board, answered from the cached
// issues, and its writes, carried out through the board's own write hooks so the board shows them
// at once. The sidecar forwards a call once the user approved it, with the arguments in the
// back end's shape; they are passed on as they come, and the back end says what it refuses.
import {
  applyReorderPatch,
  buildDisplayColumns,
  defaultLayout,
  issuesById,
  issueTypeOf,
  parentOf,
  reconcileLayout,
  toBoardOrder,
  type BoardOrderPatch,
  type StatusChange,
} from "../issues";
import type { BoardOrder, CreateIssueInput, Issue, IssueCache, IssueWriteResult, UpdateIssueInput } from "../../lib/types";
import { wellFormed } from "./well-formed";

export interface IssueSummary {
  id: string;
  title?: string;
  status?: string;
  priority?: number;
  type?: string;
  parent?: string;
  blocked?: true;
}

/** What the tools need of the project: its cached issues and the board's writes. */
export interface BoardToolPorts {
  cache(): IssueCache | undefined;
  createIssue(input: CreateIssueInput): Promise<IssueWriteResult>;
  updateIssue(input: UpdateIssueInput): Promise<IssueWriteResult>;
  setStatus(change: StatusChange): Promise<unknown>;
  setBoardOrder(order: BoardOrder): Promise<unknown>;
  readEpicOrder(epicId: string): BoardOrder | null;
  writeEpicOrder(epicId: string, order: BoardOrder): void;
}

interface View {
  visible: Issue[];
  blocked: Set<string>;
  order: unknown;
}

function viewOf(cache: IssueCache | undefined): View {
  if (!cache) return { visible: [], blocked: new Set(), order: null };
  const archived = new Set(cache.archived_ids);
  return {
    visible: cache.issues.filter((issue) => !archived.has(issue.id)),
    blocked: new Set(cache.blocked_ids),
    order: cache.order,
  };
}

/** The agent's input is untrusted: a value counts only when it is a text other than "". */
function nonEmpty(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

function summaryOf(issue: Issue, blocked: ReadonlySet<string>): IssueSummary {
  const summary: IssueSummary = { id: issue.id, title: issue.title, status: issue.status, priority: issue.priority };
  const type = issueTypeOf(issue);
  if (type !== null) summary.type = type;
  const parent = parentOf(issue);
  if (parent !== null) summary.parent = parent;
  if (blocked.has(issue.id)) summary.blocked = true;
  return summary;
}

function displayColumns(issues: Issue[], stored: unknown, blocked: ReadonlySet<string>) {
  const layout = reconcileLayout(issues, toBoardOrder(stored) ?? defaultLayout(issues));
  return buildDisplayColumns(layout, issuesById(issues), blocked);
}

function orderedByBoard(issues: Issue[], stored: unknown, blocked: ReadonlySet<string>): Issue[] {
  const columns = displayColumns(issues, stored, blocked);
  return [...columns.inbox, ...columns.blocked, ...columns.ready, ...columns.in_progress, ...columns.done];
}

function topLevel(view: View): Issue[] {
  return view.visible.filter((issue) => parentOf(issue) === null);
}

function orderedTopLevel(view: View): Issue[] {
  return orderedByBoard(topLevel(view), view.order, view.blocked);
}

function childrenOf(view: View, epicId: string): Issue[] {
  return view.visible.filter((issue) => issue.parent === epicId);
}

function columnsAsSummaries(issues: Issue[], stored: unknown, blocked: ReadonlySet<string>) {
  const columns = displayColumns(issues, stored, blocked);
  const list = (items: Issue[]) => items.map((issue) => summaryOf(issue, blocked));
  return {
    inbox: list(columns.inbox),
    blocked: list(columns.blocked),
    ready: list(columns.ready),
    in_progress: list(columns.in_progress),
    done: list(columns.done),
  };
}

export function boardSnapshot(cache: IssueCache | undefined, readEpic: (epicId: string) => BoardOrder | null) {
  const view = viewOf(cache);
  const epics = view.visible
    .filter((issue) => issue.issue_type === "epic" && issue.status === "in_progress")
    .map((epic) => ({
      id: epic.id,
      title: epic.title,
      columns: columnsAsSummaries(childrenOf(view, epic.id), readEpic(epic.id), view.blocked),
    }));
  return { columns: columnsAsSummaries(topLevel(view), view.order, view.blocked), epics };
}

function argsObject(args: unknown): Record<string, unknown> {
  return typeof args === "object" && args !== null && !Array.isArray(args) ? (args as Record<string, unknown>) : {};
}

export function filterIssuesForTool(
  cache: IssueCache | undefined,
  args: unknown,
  readEpic: (epicId: string) => BoardOrder | null,
): IssueSummary[] {
  const view = viewOf(cache);
  const input = argsObject(args);
  let issues = nonEmpty(input.parent)
    ? orderedByBoard(childrenOf(view, input.parent), readEpic(input.parent), view.blocked)
    : orderedTopLevel(view);
  if (nonEmpty(input.status)) {
    const status = input.status;
    if (status === "blocked") issues = issues.filter((issue) => view.blocked.has(issue.id));
    else if (status !== "all") issues = issues.filter((issue) => issue.status === status);
  } else {
    issues = issues.filter((issue) => issue.status !== "closed");
  }
  if ("priority" in input) issues = issues.filter((issue) => issue.priority === input.priority && input.priority !== null);
  if (nonEmpty(input.type)) issues = issues.filter((issue) => issue.issue_type === input.type);
  if (typeof input.limit === "number" && input.limit > 0) issues = issues.slice(0, input.limit);
  return issues.map((issue) => summaryOf(issue, view.blocked));
}

const REORDER_KEYS = ["inbox", "ready", "in_progress", "done"] as const;

async function reorderBoard(ports: BoardToolPorts, args: unknown): Promise<{ ok: true }> {
  const input = argsObject(args);
  const patch: BoardOrderPatch = {};
  for (const key of REORDER_KEYS) {
    const list = input[key];
    if (list === undefined || list === null) continue;
    if (!Array.isArray(list) || !list.every((id) => typeof id === "string"))
      throw new Error(`reorder_board: \`${key}\` must be a list of issue ids`);
    patch[key] = list;
  }
  const view = viewOf(ports.cache());
  if (nonEmpty(input.epic)) {
    const children = childrenOf(view, input.epic);
    const base = ports.readEpicOrder(input.epic) ?? defaultLayout(children);
    ports.writeEpicOrder(input.epic, reconcileLayout(children, applyReorderPatch(base, patch)));
    return { ok: true };
  }
  const base = toBoardOrder(view.order) ?? defaultLayout(view.visible);
  await ports.setBoardOrder(reconcileLayout(view.visible, applyReorderPatch(base, patch)));
  return { ok: true };
}

export type BrokeredToolRunner = (tool: string, args: unknown) => Promise<unknown>;

/** A status change with the three values given; a missing reason is sent as none. */
function statusChangeOf(args: unknown): StatusChange {
  const input = argsObject(args);
  return { id: input.id, status: input.status, reason: input.reason ?? null } as StatusChange;
}

/** The runner of one project's brokered tools. */
export function createBrokeredToolRunner(ports: BoardToolPorts): BrokeredToolRunner {
  return async (tool, rawArgs) => {
    // What goes on to the back end must be well-formed text; nothing else is changed.
    const args = wellFormed(rawArgs);
    switch (tool) {
      case "create_issue":
        return { id: (await ports.createIssue(args as CreateIssueInput)).id };
      case "update_issue":
        return { id: (await ports.updateIssue(args as UpdateIssueInput)).id };
      case "set_issue_status": {
        const change = statusChangeOf(args);
        await ports.setStatus(change);
        return { id: change.id };
      }
      case "reorder_board":
        return reorderBoard(ports, args);
      case "get_board":
        return boardSnapshot(ports.cache(), ports.readEpicOrder);
      case "list_issues":
        return filterIssuesForTool(ports.cache(), args, ports.readEpicOrder);
      case "ready_issues": {
        const view = viewOf(ports.cache());
        return orderedTopLevel(view)
          .filter((issue) => issue.status === "open" && !view.blocked.has(issue.id))
          .map((issue) => summaryOf(issue, view.blocked));
      }
      case "blocked_issues": {
        const view = viewOf(ports.cache());
        return orderedTopLevel(view)
          .filter((issue) => view.blocked.has(issue.id))
          .map((issue) => summaryOf(issue, view.blocked));
      }
      default:
        throw new Error(`unknown brokered tool: ${tool}`);
    }
  };
}
