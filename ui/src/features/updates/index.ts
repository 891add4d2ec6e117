// The update notice: the provider that checks and installs, and the header's button with its notice.
export { UpdateButton } from "./update-button";
export { UpdaterProvider, useUpdater, type Updater } from "./updater-provider";
export type { UpdateInfo, UpdateState } from "./update-state";
