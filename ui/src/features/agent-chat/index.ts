// The agent chat: the sidecar wire, stored conversations, board tools, the issue context and the
// session controller that the chat's pieces render.
export * from "./types";
export * from "./agent-api";
export * from "./sessions";
export { normaliseMessages, readStoredMessages, readStoredSession } from "./stored-messages";
export { buildIssueContext, stripContextTags } from "./issue-context";
export { isAutoApprovable, AUTO_APPROVABLE_TOOLS } from "./approvals";
export { summarizeTool, toolDisplayName, shortenPath } from "./tool-summary";
export type { IssueSummary } from "./board-tools";
export {
  agentReducer,
  applyAgentEvent,
  hasPendingPrompt,
  isBusy,
  INITIAL_AGENT_STATE,
  type AgentAction,
  type AgentPhase,
  type AgentState,
  type SessionInit,
} from "./agent-reducer";
export { AgentSessionProvider, useAgentSession } from "./session-provider";
export { STOP_TIMEOUT_MS, type AgentSessionValue } from "./session-controller";
export { clampSheetWidth, readSheetWidth } from "./sheet-width";
export { AgentLeaveGuard } from "./components/agent-leave-guard";
export { AgentSheet } from "./components/agent-sheet";
export { LazyAgentSheet, loadAgentSheet } from "./components/lazy-agent-sheet";
export { AgentStub } from "./components/agent-stub";
