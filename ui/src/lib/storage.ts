// Interface preferences in local storage: a failed read counts as nothing stored, a failed write
// is ignored (the choice then lasts until the document is reloaded).

export function readPreference(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writePreference(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // storage unavailable or full
  }
}
