// Where the composer's editor comes from: its code in a unit of its own, fetched when the chat is
// first opened or its entry first pointed at, and kept.
import { onDemand, type OnDemand } from "../../../lib/on-demand";

export type ComposerEditorCode = OnDemand<typeof import("./composer-editor")>;

export const composerEditorCode: ComposerEditorCode = onDemand(() => import("./composer-editor"));

/** Fetches the editor's code ahead of the chat's opening. */
export const loadComposerEditor = () => composerEditorCode.load();
