import { useEffect, useEffectEvent, useRef } from "react";
import { useAppState } from "../../lib/api";
import { afterFrame } from "../../lib/idle-after-draw";
import { useT } from "../../lib/translate";
import { CenteredNote } from "./centered-note";
import { Onboarding } from "./onboarding";
import { ProjectList } from "./project-list";
import { hasRoot } from "./projects";
import { useScanProjects } from "./use-projects";

/** Onboarding until a development root is chosen, then the projects found below it. */
export function HomePage() {
  const t = useT();
  const appState = useAppState();
  const scan = useScanProjects();
  const state = appState.data;
  const rootPresent = hasRoot(state);

  // The mutation's pending flag lags one render behind a start; this guard does not, so an effect
  // that runs twice for one mount starts one scan.
  const scanRunning = useRef(false);
  const rescan = () => {
    if (scanRunning.current) return;
    scanRunning.current = true;
    scan.mutate(undefined, {
      onSettled: () => {
        scanRunning.current = false;
      },
    });
  };

  // Every visit with a root, and the moment a first root is stored, refreshes the project list:
  // once the list as stored has been drawn. Started before that frame, the scan's answer (the whole
  // state again) can arrive and be read and rendered before the first list is on the screen. Only
  // the root's arrival starts a scan, not every change of the state.
  const scanOnArrival = useEffectEvent(rescan);
  useEffect(() => {
    if (!rootPresent) return;
    return afterFrame(() => scanOnArrival());
  }, [rootPresent]);

  let content;
  if (state === undefined && appState.isLoading) {
    content = <CenteredNote>{t("common.loading", "Loading…")}</CenteredNote>;
  } else if (!rootPresent) {
    content = <Onboarding />;
  } else {
    content = <ProjectList state={state} rescanning={scan.isPending} onRescan={rescan} />;
  }

  return (
    <main className="flex flex-1 flex-col" data-page="home">
      {content}
    </main>
  );
}
