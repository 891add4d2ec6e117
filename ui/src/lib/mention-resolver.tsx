import { useLocation } from "@tanstack/react-router";
import { createContext, useContext, useMemo, type ReactNode } from "react";
import { useAppState } from "./api";
import { buildMentionResolver, resolveNothing, type MentionResolver } from "./mentions";

const MentionResolverContext = createContext<MentionResolver>(resolveNothing);

/** Resolves short ids against the issues of the project named by the location's `path`. */
export function MentionResolverProvider({ children }: { children: ReactNode }) {
  const { data: state } = useAppState();
  const search = useLocation({ select: (location) => location.search as Record<string, unknown> });
  const path = typeof search.path === "string" ? search.path : null;
  const resolver = useMemo(() => {
    return buildMentionResolver((path === null ? undefined : state?.issues[path]?.issues) ?? []);
  }, [state, path]);
  return <MentionResolverContext.Provider value={resolver}>{children}</MentionResolverContext.Provider>;
}

/** Supplies a fixed resolver (tests, and views that already hold their project's issues). */
export const MentionResolverValueProvider = MentionResolverContext.Provider;

export function useMentionResolver(): MentionResolver {
  return useContext(MentionResolverContext);
}
