// Which tool calls the interface may approve by itself, and the record of approved calls that the
// write tools check before they change anything.

/** The agent's board tools: the only calls the automatic-approval switch may approve. */
export const AUTO_APPROVABLE_TOOLS: ReadonlySet<string> = new Set([
  "mcp__quarn__create_issue",
  "mcp__quarn__update_issue",
  "mcp__quarn__set_issue_status",
  "mcp__quarn__reorder_board",
]);

/** Exact names only: another server's tool under a similar name always waits for the user. */
export function isAutoApprovable(toolName: unknown): boolean {
  return typeof toolName === "string" && AUTO_APPROVABLE_TOOLS.has(toolName);
}

/** The brokered tools that change the board; each needs an approved call. */
export const WRITE_TOOLS: ReadonlySet<string> = new Set(["create_issue", "update_issue", "set_issue_status", "reorder_board"]);

export const BOARD_TOOL_PREFIX = "mcp__quarn__";

/** JSON text with object keys sorted at every level, so equal values compare equal. */
export function canonicalJson(value: unknown): string {
  return JSON.stringify(value ?? null, (_key, item: unknown) => {
    if (typeof item !== "object" || item === null || Array.isArray(item)) return item;
    const sorted: Record<string, unknown> = {};
    for (const key of Object.keys(item).sort()) sorted[key] = (item as Record<string, unknown>)[key];
    return sorted;
  });
}

function sameArguments(a: unknown, b: unknown): boolean {
  const empty = (value: unknown) => value === null || value === undefined;
  return canonicalJson(empty(a) ? {} : a) === canonicalJson(empty(b) ? {} : b);
}

export interface ApprovalRequestSeen {
  toolName: string;
  input: unknown;
}

/**
 * The approval requests of one conversation and the decisions on them. A write tool runs only for a
 * correlation id whose request was approved, for the same tool and with the arguments that were
 * approved, and only once.
 */
export interface ApprovalLedger {
  requested(correlationId: string, toolName: string, input: unknown): void;
  decided(correlationId: string, allow: boolean): void;
  /** Why the call may not run, or null when it may (the approval is then used up). */
  takeApproval(correlationId: string, tool: string, args: unknown): string | null;
}

export function createApprovalLedger(): ApprovalLedger {
  const requests = new Map<string, ApprovalRequestSeen>();
  const approved = new Map<string, ApprovalRequestSeen>();
  return {
    requested(correlationId, toolName, input) {
      requests.set(correlationId, { toolName, input });
    },
    decided(correlationId, allow) {
      const request = requests.get(correlationId);
      requests.delete(correlationId);
      if (allow && request) approved.set(correlationId, request);
      else approved.delete(correlationId);
    },
    takeApproval(correlationId, tool, args) {
      const entry = approved.get(correlationId);
      if (!entry) return `${tool} was not approved by the user`;
      if (entry.toolName !== BOARD_TOOL_PREFIX + tool) return `${tool} was not the tool the user approved`;
      if (!sameArguments(entry.input, args)) return `${tool} was called with other arguments than the user approved`;
      approved.delete(correlationId);
      return null;
    },
  };
}
