import { QueryClientProvider } from "@tanstack/react-query";
import { render, renderHook, screen } from "@testing-library/react";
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
import { AgentSessionProvider, useAgentSession } from "./session-provider";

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

  it("refuses to be used outside a provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useAgentSession())).toThrow("useAgentSession must be used within <AgentSessionProvider>");
  });
});
