// Which approval requests the interface may answer by itself. Whether a brokered call may run at
// all is the sidecar's to decide: it asks for the user's approval before it forwards a call.

export const BOARD_TOOL_PREFIX = "mcp__quarn__";

/** The board tools the interface carries out for the agent, read and write. */
export const BROKERED_TOOLS = [
  "create_issue",
  "update_issue",
  "get_board",
  "list_issues",
  "ready_issues",
  "blocked_issues",
  "reorder_board",
  "set_issue_status",
] as const;

/** The agent's names of the board tools: the only calls the automatic-approval switch approves. */
export const AUTO_APPROVABLE_TOOLS: ReadonlySet<string> = new Set(BROKERED_TOOLS.map((tool) => BOARD_TOOL_PREFIX + tool));

/** Exact names only: another tool under the same prefix, or another server's, waits for the user. */
export function isAutoApprovable(toolName: unknown): boolean {
  return typeof toolName === "string" && AUTO_APPROVABLE_TOOLS.has(toolName);
}
