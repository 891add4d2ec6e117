import { createContext, useContext, type ReactNode } from "react";
import { useAgentSessionController, type AgentSessionOptions, type AgentSessionValue } from "./session-controller";

const AgentSessionContext = createContext<AgentSessionValue | null>(null);

/** One chat controller for its children; pages key it by project (and issue). */
export function AgentSessionProvider({ children, ...options }: AgentSessionOptions & { children: ReactNode }) {
  const value = useAgentSessionController(options);
  return <AgentSessionContext.Provider value={value}>{children}</AgentSessionContext.Provider>;
}

export function useAgentSession(): AgentSessionValue {
  const value = useContext(AgentSessionContext);
  if (value === null) throw new Error("useAgentSession must be used within <AgentSessionProvider>");
  return value;
}
