import { useLocation } from "@tanstack/react-router";

/** The project of the page shown (the search parameter `path` of the project, issue and archive pages), or null. */
export function useCurrentProject(): string | null {
  const path = useLocation({ select: (location) => (location.search as Record<string, unknown>).path });
  return typeof path === "string" ? path : null;
}
