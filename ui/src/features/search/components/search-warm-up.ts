// The issue search's corpus is built and its texts prepared in idle moments after every change of
// the application state, for all projects and for the current one, so that the palette's first
// keystroke finds them ready. The work goes in slices that each fit an idle period.
import { useEffect } from "react";
import type { AppState } from "../../../lib/types";
import { useCachedAppState } from "../cached-app-state";
import { useCurrentProject } from "./current-project";

// Without an idle callback (the desktop web view has none): slices of this many milliseconds,
// this far apart.
const SLICE_MS = 6;
const SLICE_GAP_MS = 40;
// An idle period that does not come within this time is not waited for any longer.
const IDLE_TIMEOUT_MS = 3000;

type Step = (more: () => boolean) => boolean;

/** Runs `step` in idle periods until it says it is done; returns the cancellation. */
export function inIdleSlices(step: Step): () => void {
  let cancelled = false;
  let handle: number | ReturnType<typeof setTimeout> | undefined;
  const hasIdle = typeof requestIdleCallback === "function";
  const next = () => {
    if (cancelled) return;
    if (hasIdle) handle = requestIdleCallback(run, { timeout: IDLE_TIMEOUT_MS });
    else handle = setTimeout(() => run(null), SLICE_GAP_MS);
  };
  const run = (deadline: IdleDeadline | null) => {
    if (cancelled) return;
    const end = performance.now() + SLICE_MS;
    const more = deadline && !deadline.didTimeout ? () => deadline.timeRemaining() > 1 : () => performance.now() < end;
    if (!step(more)) next();
  };
  next();
  return () => {
    cancelled = true;
    if (handle === undefined) return;
    if (hasIdle) cancelIdleCallback(handle as number);
    else clearTimeout(handle);
  };
}

function warmStep(state: AppState, currentProject: string | null): Step {
  let search: typeof import("../use-issue-search") | null = null;
  let loading = false;
  return (more) => {
    if (!search) {
      // The search's code comes with the palette's; fetched here if it has not come yet.
      if (!loading) {
        loading = true;
        void import("../use-issue-search").then((module) => (search = module));
      }
      return false;
    }
    const all = search.warmIssueSearch(state, undefined, more);
    return all && (currentProject === null || search.warmIssueSearch(state, currentProject, more));
  };
}

/** Keeps the issue search's corpus ready for the application state of the moment. */
export function useSearchWarmUp(): void {
  const state = useCachedAppState();
  const currentProject = useCurrentProject();
  useEffect(() => {
    if (!state) return;
    return inIdleSlices(warmStep(state, currentProject));
  }, [state, currentProject]);
}
