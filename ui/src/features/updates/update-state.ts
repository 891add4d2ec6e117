// The update notice's state: one phase at a time, with what each phase carries.

export interface UpdateInfo {
  /** The offered version. */
  version: string;
  /** The running version. */
  currentVersion: string;
  /** Present only when the feed gives a date. */
  date?: string;
  /** The release notes as Markdown; present only when the feed gives them. */
  notes?: string;
}

export type UpdateState =
  | { phase: "idle" }
  | { phase: "checking" }
  | { phase: "up-to-date" }
  | { phase: "available"; info: UpdateInfo }
  | { phase: "downloading"; info: UpdateInfo; downloaded: number; total: number | null }
  | { phase: "ready"; info: UpdateInfo }
  | { phase: "error"; message: string };

export type UpdatePhase = UpdateState["phase"];

export const FIRST_CHECK_DELAY_MS = 5000;
export const CHECK_INTERVAL_MS = 360 * 60 * 1000;

/** An offered or installed update is not checked for again, and nothing runs twice at once. */
export function mayCheck(phase: UpdatePhase): boolean {
  return phase !== "available" && phase !== "downloading" && phase !== "ready";
}

/** The header shows its update button only when there is something to say. */
export function buttonVisible(phase: UpdatePhase): boolean {
  return phase === "available" || phase === "downloading" || phase === "ready" || phase === "error";
}

/** The whole percentage downloaded, or null while the size is unknown (indeterminate). */
export function progressPercent(downloaded: number, total: number | null): number | null {
  if (total === null || !(total > 0)) return null;
  return Math.min(100, Math.round((downloaded / total) * 100));
}

export function hasNotes(notes: string | undefined): notes is string {
  return notes !== undefined && notes.trim() !== "";
}
