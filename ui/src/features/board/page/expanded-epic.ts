// Which board of a project's epic area is expanded: an epic's id, or the main board. Kept per
// project in local storage so it survives restarts.
import { useCallback, useState } from "react";
import { readPreference, writePreference } from "../../../lib/storage";
import { expandedEpicKey, MAIN_BOARD } from "./epics";

/** The stored value; the main board when nothing readable is stored. */
export function readExpandedEpic(projectPath: string): string {
  const stored = readPreference(expandedEpicKey(projectPath));
  return stored === null || stored === "" ? MAIN_BOARD : stored;
}

/** The expanded value, read again whenever the project changes, and a setter that stores it. */
export function useExpandedEpic(projectPath: string): [string, (value: string) => void] {
  const [state, setState] = useState(() => ({ path: projectPath, value: readExpandedEpic(projectPath) }));
  let current = state;
  if (state.path !== projectPath) {
    current = { path: projectPath, value: readExpandedEpic(projectPath) };
    setState(current);
  }
  const set = useCallback(
    (value: string) => {
      writePreference(expandedEpicKey(projectPath), value);
      setState({ path: projectPath, value });
    },
    [projectPath],
  );
  return [current.value, set];
}
