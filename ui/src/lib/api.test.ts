import { MutationObserver, QueryClient } from "@tanstack/react-query";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, type Deferred } from "../test-utils";

const bridge = vi.hoisted(() => ({
  invoke: vi.fn<(cmd: string, args?: Record<string, unknown>) => Promise<unknown>>(),
  pickFolder: vi.fn<(defaultPath?: string | null) => Promise<unknown>>(),
}));
vi.mock("./platform", () => bridge);

import { api, pickDirectory, queryKeys, writeScopeId } from "./api";
import type { AgentSession, BoardOrder } from "./types";

const session: AgentSession = { sdkSessionId: null, cost: null, updatedAt: 1, messages: [] };
const order: BoardOrder = { inbox: ["a-1"], ready: [], in_progress: [], done: [] };

// A well-formed answer of each command that answers something: the call layer checks answers.
const cache = { fetched_at: "2024-01-01T00:00:00Z", issues: [], blocked_ids: [], order: null, archived_ids: [] };
const appState = { dev_root: null, projects: [], ignored: [], issues: {} };
const answers: Record<string, unknown> = {
  get_app_state: appState,
  get_home_dir: "/home/me",
  set_dev_root: appState,
  scan_projects: appState,
  list_issues: cache,
  get_issue: { id: "p-1" },
  semantic_search: [],
  update_issue_status: cache,
  create_issue: { id: "p-2", cache },
  update_issue: { id: "p-1", cache },
  list_archived_agent_sessions: [],
  ignore_project: appState,
  unignore_project: appState,
};

beforeEach(() => {
  bridge.invoke.mockReset().mockImplementation(async (cmd) => answers[cmd] ?? null);
  bridge.pickFolder.mockReset();
});

describe("call layer", () => {
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    ["getAppState", () => api.getAppState(), "get_app_state", {}],
    ["getHomeDir", () => api.getHomeDir(), "get_home_dir", {}],
    ["setDevRoot", () => api.setDevRoot("/src"), "set_dev_root", { path: "/src" }],
    ["scanProjects", () => api.scanProjects(), "scan_projects", {}],
    ["listIssues", () => api.listIssues("/p"), "list_issues", { projectPath: "/p" }],
    ["getIssue", () => api.getIssue("/p", "p-1"), "get_issue", { projectPath: "/p", id: "p-1" }],
    ["semanticSearch bare", () => api.semanticSearch("q"), "semantic_search", { query: "q", topK: null, projectFilter: null }],
    [
      "semanticSearch full",
      () => api.semanticSearch("q", 5, "/p"),
      "semantic_search",
      { query: "q", topK: 5, projectFilter: "/p" },
    ],
    [
      "updateIssueStatus without a reason",
      () => api.updateIssueStatus("/p", "p-1", "in_progress"),
      "update_issue_status",
      { projectPath: "/p", id: "p-1", status: "in_progress", reason: null },
    ],
    [
      "updateIssueStatus with a reason",
      () => api.updateIssueStatus("/p", "p-1", "closed", "done"),
      "update_issue_status",
      { projectPath: "/p", id: "p-1", status: "closed", reason: "done" },
    ],
    [
      "createIssue",
      () => api.createIssue("/p", { title: "T", deps: ["p-2"] }),
      "create_issue",
      { projectPath: "/p", input: { title: "T", deps: ["p-2"] } },
    ],
    [
      "updateIssue",
      () => api.updateIssue("/p", { id: "p-1", issue_type: "bug" }),
      "update_issue",
      { projectPath: "/p", input: { id: "p-1", issue_type: "bug" } },
    ],
    ["setBoardOrder", () => api.setBoardOrder("/p", order), "set_board_order", { projectPath: "/p", order }],
    ["setArchivedIds", () => api.setArchivedIds("/p", ["p-1"]), "set_archived_ids", { projectPath: "/p", ids: ["p-1"] }],
    ["loadAllAgentSessions", () => api.loadAllAgentSessions(), "load_all_agent_sessions", {}],
    [
      "saveAgentSession",
      () => api.saveAgentSession("project:/p", session),
      "save_agent_session",
      { scopeKey: "project:/p", session },
    ],
    [
      "saveAgentSession with a revision",
      () => api.saveAgentSession("project:/p", session, "r1"),
      "save_agent_session",
      { scopeKey: "project:/p", session, revision: "r1" },
    ],
    [
      "saveAgentSessionTail",
      () => api.saveAgentSessionTail("project:/p", { messageCount: 3, revision: "r1" }, 2, session, "r2"),
      "save_agent_session",
      { scopeKey: "project:/p", base: { messageCount: 3, revision: "r1" }, keep: 2, revision: "r2", session },
    ],
    ["clearAgentSession", () => api.clearAgentSession("project:/p"), "clear_agent_session", { scopeKey: "project:/p" }],
    [
      "archiveAgentSession with a null title",
      () => api.archiveAgentSession("u1", "project:/p", null, session),
      "archive_agent_session",
      { uid: "u1", scopeKey: "project:/p", title: null, session },
    ],
    [
      "listArchivedAgentSessions",
      () => api.listArchivedAgentSessions("issue:/p:p-1"),
      "list_archived_agent_sessions",
      { scopeKey: "issue:/p:p-1" },
    ],
    ["loadArchivedAgentSession", () => api.loadArchivedAgentSession("u1"), "load_archived_agent_session", { uid: "u1" }],
    ["deleteArchivedAgentSession", () => api.deleteArchivedAgentSession("u1"), "delete_archived_agent_session", { uid: "u1" }],
    ["ignoreProject", () => api.ignoreProject("/p"), "ignore_project", { path: "/p" }],
    ["unignoreProject", () => api.unignoreProject("/p"), "unignore_project", { path: "/p" }],
  ])("%s sends exactly its command and arguments", async (_name, call, command, args) => {
    await call();
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    const [sentCommand, sentArgs] = bridge.invoke.mock.calls[0]!;
    expect(sentCommand).toBe(command);
    expect(sentArgs).toStrictEqual(args);
    expect(Object.keys(sentArgs ?? {})).toEqual(Object.keys(args));
  });

  it("hands back the answer unchanged and the error string as the rejection", async () => {
    const cache = { fetched_at: "2024-01-01T00:00:00Z", issues: [], blocked_ids: [], order: null, archived_ids: [] };
    bridge.invoke.mockResolvedValueOnce(cache);
    await expect(api.listIssues("/p")).resolves.toBe(cache);
    bridge.invoke.mockRejectedValueOnce("project directory does not exist: /p");
    await expect(api.listIssues("/p")).rejects.toBe("project directory does not exist: /p");
  });
});

describe("pickDirectory", () => {
  it.each([
    { given: undefined, sent: null, answer: "/home/me/src", result: "/home/me/src" },
    { given: "", sent: null, answer: null, result: null },
    { given: "/home/me", sent: "/home/me", answer: "/home/me/work", result: "/home/me/work" },
    { given: "/home/me", sent: "/home/me", answer: ["/a"], result: null },
  ])("from $given answers $result", async ({ given, sent, answer, result }) => {
    bridge.pickFolder.mockResolvedValue(answer);
    await expect(pickDirectory(given)).resolves.toBe(result);
    expect(bridge.pickFolder).toHaveBeenCalledWith(sent);
  });

  it("rejects with the dialog's own error", async () => {
    bridge.pickFolder.mockRejectedValue("dialog refused");
    await expect(pickDirectory()).rejects.toBe("dialog refused");
  });
});

describe("query keys and write scope", () => {
  it("names each kind of data first", () => {
    expect(queryKeys.appState).toEqual(["app-state"]);
    expect(queryKeys.issues("/p")).toEqual(["issues", "/p"]);
    expect(queryKeys.issue("/p", "p-1")).toEqual(["issue", "/p", "p-1"]);
    expect(queryKeys.agentSessions).toEqual(["agent-sessions"]);
    expect(queryKeys.agentArchive("project:/p")).toEqual(["agent-archive", "project:/p"]);
    expect(writeScopeId("/work/a")).toBe("qn-write:/work/a");
  });

  it("runs one project's writes one after another and another project's at once", async () => {
    const client = new QueryClient();
    const started: string[] = [];
    const answers = new Map<string, Deferred<unknown>>();
    const statusChange = (path: string, id: string) => {
      const answer = deferred<unknown>();
      answers.set(id, answer);
      const observer = new MutationObserver(client, {
        mutationKey: ["issue-status", path],
        scope: { id: writeScopeId(path) },
        mutationFn: () => {
          started.push(id);
          return answer.promise;
        },
      });
      return observer.mutate();
    };

    const first = statusChange("/a", "a-1");
    const second = statusChange("/a", "a-2");
    const other = statusChange("/b", "b-1");
    await vi.waitFor(() => expect(started).toEqual(["a-1", "b-1"]));

    answers.get("a-1")!.resolve(null);
    await first;
    await vi.waitFor(() => expect(started).toEqual(["a-1", "b-1", "a-2"]));
    answers.get("a-2")!.resolve(null);
    answers.get("b-1")!.resolve(null);
    await Promise.all([second, other]);
  });
});
