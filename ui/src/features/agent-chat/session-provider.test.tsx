import { QueryClientProvider } from "@tanstack/react-query";
import { act, render, renderHook, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

vi.mock("../../lib/platform", () => ({
  invoke: vi.fn(async (command: string) =>
    command === "get_app_state" ? { dev_root: null, projects: [], ignored: [], issues: {} } : null,
  ),
  listen: vi.fn(async () => () => {}),
  onFocusChanged: () => () => {},
}));

import { queryKeys } from "../../lib/api";
import { createQueryClient } from "../../lib/query-client";
import {
  AgentSessionProvider,
  useAgentChatActions,
  useAgentChatActive,
  useAgentChatScope,
  useAgentChatSheet,
  useAgentSession,
} from "./session-provider";
import type { AgentSessionValue } from "./session-controller";

function ScopeLabel() {
  const chat = useAgentSession();
  return <span>{`${chat.scopeKind} ${chat.scopeKey} ${chat.state.phase}`}</span>;
}

describe("AgentSessionProvider", () => {
  it("gives its children the chat of its scope", () => {
    const client = createQueryClient();
    client.setQueryData(queryKeys.agentSessions, {});
    render(
      <QueryClientProvider client={client}>
        <AgentSessionProvider projectPath="/w/p" issueId="p-3">
          <ScopeLabel />
        </AgentSessionProvider>
      </QueryClientProvider>,
    );
    expect(screen.getByText("issue issue:/w/p:p-3 idle")).toBeInTheDocument();
  });

  it("draws a piece that reads only the scope, the sheet, the actions or whether there is a conversation once while the rest changes, and keeps the actions' identity", () => {
    const client = createQueryClient();
    client.setQueryData(queryKeys.agentSessions, {});
    const seen: AgentSessionValue[] = [];
    let quietDraws = 0;
    function Whole() {
      seen.push(useAgentSession());
      return null;
    }
    function Quiet() {
      useAgentChatScope();
      useAgentChatSheet();
      useAgentChatActions();
      useAgentChatActive();
      quietDraws += 1;
      return null;
    }
    render(
      <QueryClientProvider client={client}>
        <AgentSessionProvider projectPath="/w/p">
          <Whole />
          <Quiet />
        </AgentSessionProvider>
      </QueryClientProvider>,
    );
    const drawsBefore = quietDraws;
    const first = seen.at(-1)!;
    act(() => first.setInput("a question"));
    act(() => first.setAutoApproveCards(true));
    const last = seen.at(-1)!;
    expect([last.input, last.autoApproveCards]).toEqual(["a question", true]);
    expect(quietDraws).toBe(drawsBefore);
    for (const action of [
      "ask",
      "approve",
      "answerQuestion",
      "stop",
      "reset",
      "startTemporary",
      "endTemporary",
      "saveTemporary",
      "resumeArchived",
      "setInput",
      "open",
      "close",
      "toggle",
      "setWidth",
    ] as const) {
      expect(last[action]).toBe(first[action]);
    }
    // Opening the sheet draws what reads the sheet.
    act(() => last.open());
    expect(quietDraws).toBe(drawsBefore + 1);
  });

  it("refuses to be used outside a provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useAgentSession())).toThrow("useAgentSession must be used within <AgentSessionProvider>");
  });
});
