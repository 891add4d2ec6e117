import { createContext, useContext, type ReactNode } from "react";
import { useAgentChatParts, type AgentChatParts, type AgentSessionOptions, type AgentSessionValue } from "./session-controller";

const AgentSessionContext = createContext<AgentChatParts | null>(null);
// What changes with the conversation is kept apart from what a piece of the chat may need
// without it: the scope, the sheet, the actions (stable) and whether there is a conversation.
const AgentChatScopeContext = createContext<AgentChatParts["scope"] | null>(null);
const AgentChatSheetContext = createContext<AgentChatParts["sheet"] | null>(null);
const AgentChatActionsContext = createContext<AgentChatParts["actions"] | null>(null);
const AgentChatActiveContext = createContext<boolean | null>(null);

/** One chat controller for its children; pages key it by project (and issue). */
export function AgentSessionProvider({ children, ...options }: AgentSessionOptions & { children: ReactNode }) {
  const parts = useAgentChatParts(options);
  return (
    <AgentSessionContext.Provider value={parts}>
      <AgentChatScopeContext.Provider value={parts.scope}>
        <AgentChatSheetContext.Provider value={parts.sheet}>
          <AgentChatActionsContext.Provider value={parts.actions}>
            <AgentChatActiveContext.Provider value={parts.active}>{children}</AgentChatActiveContext.Provider>
          </AgentChatActionsContext.Provider>
        </AgentChatSheetContext.Provider>
      </AgentChatScopeContext.Provider>
    </AgentSessionContext.Provider>
  );
}

function required<T>(value: T | null): T {
  if (value === null) throw new Error("useAgentSession must be used within <AgentSessionProvider>");
  return value;
}

/** The whole chat; a piece that reads it draws again with every change of the conversation. */
export function useAgentSession(): AgentSessionValue {
  return required(useContext(AgentSessionContext)).value;
}

export function useAgentChatScope(): AgentChatParts["scope"] {
  return required(useContext(AgentChatScopeContext));
}

export function useAgentChatSheet(): AgentChatParts["sheet"] {
  return required(useContext(AgentChatSheetContext));
}

/** The chat's actions; they keep their identity while the provider lives. */
export function useAgentChatActions(): AgentChatParts["actions"] {
  return required(useContext(AgentChatActionsContext));
}

/** Whether the chat has a conversation to continue, counting one still being loaded. */
export function useAgentChatActive(): boolean {
  return required(useContext(AgentChatActiveContext));
}
