// The chat sheet with its code (the message list and the composer's editor among it) in a unit of
// its own, for a page that draws its content first and mounts the sheet afterwards.
import { lazy } from "react";

export const loadAgentSheet = () => import("./agent-sheet");

/** `AgentSheet`, whose code is fetched on its first render (or earlier, by `loadAgentSheet`). */
export const LazyAgentSheet = lazy(() => loadAgentSheet().then((module) => ({ default: module.AgentSheet })));
