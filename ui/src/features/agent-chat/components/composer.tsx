// The chat's input: a small editor with "#" issue mentions, and its footer with the automatic
// approval switch, the session line, the cost and the send or stop button. The editor's code is
// fetched when the chat is first opened (or its field first focused); until it has arrived a
// stand-in holds the focus and keeps what is typed, which the editor then receives in order.
import { ArrowUp, ShieldCheck, Square, type LucideIcon } from "lucide-react";
import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useAppState } from "../../../lib/api";
import { cn } from "../../../lib/cn";
import { mentionsToText, type MentionLookup } from "../../../lib/mentions";
import { shortId } from "../../../lib/short-id";
import { useT } from "../../../lib/translate";
import type { AgentSessionValue } from "../session-controller";
import type { ComposerEditorHandle } from "./composer-editor";
import { ComposerStandIn } from "./composer-stand-in";
import { composerEditorCode, type ComposerEditorCode } from "./composer-editor-code";
import { useOnDemand } from "./on-demand";
import { replayTypedAhead, typedAheadText, type TypedAhead } from "./typed-ahead";

export type ComposerSession = Pick<
  AgentSessionValue,
  "state" | "scopeKind" | "input" | "setInput" | "ask" | "stop" | "close" | "autoApproveCards" | "setAutoApproveCards"
>;

interface ToggleSwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: string;
  tooltip?: string;
  icon?: LucideIcon;
}

export function ToggleSwitch({ checked, onChange, label, tooltip, icon: Icon }: ToggleSwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      title={tooltip}
      className="inline-flex min-w-0 items-center gap-1.5 text-left text-xs text-muted-foreground hover:text-foreground"
      onClick={() => onChange(!checked)}
    >
      <span className={cn("relative h-3.5 w-6 shrink-0 rounded-full bg-muted transition-colors", checked && "bg-primary")}>
        <span
          className={cn(
            "absolute top-0.5 left-0.5 size-2.5 rounded-full bg-background shadow transition-transform",
            checked && "translate-x-2.5",
          )}
        />
      </span>
      {Icon && <Icon className="size-3.5 shrink-0" aria-hidden="true" />}
      {/* Never cut: a label too long for the row breaks onto a second line. */}
      <span className="min-w-0" data-switch-label>
        {label}
      </span>
    </button>
  );
}

/** Short ids of the project's cached issues, lower-cased, to their ids. */
function useShortIdLookup(projectPath: string | null): MentionLookup {
  const { data: state } = useAppState();
  return useMemo(() => {
    const issues = projectPath === null ? undefined : state?.issues[projectPath]?.issues;
    const ids = new Map<string, string>();
    for (const issue of issues ?? []) ids.set(shortId(issue.id).toLowerCase(), issue.id);
    return (candidate: string) => ids.get(candidate.toLowerCase()) ?? null;
  }, [state, projectPath]);
}

function metaText(value: unknown): string {
  return typeof value === "string" || typeof value === "number" ? String(value) : "";
}

function skillCount(value: unknown): string {
  return Array.isArray(value) ? String(value.length) : metaText(value);
}

interface ComposerProps {
  session: ComposerSession;
  active: boolean;
  projectPath: string | null;
  /** Where the editor's code comes from (tests hold it back). */
  editorCode?: ComposerEditorCode;
}

export function Composer({ session, active, projectPath, editorCode = composerEditorCode }: ComposerProps) {
  const t = useT();
  const { state, input, setInput, ask, stop, scopeKind } = session;
  const busy = state.phase === "streaming";
  const lookup = useShortIdLookup(projectPath);

  // The editor's code is asked for each time the chat opens or the field takes the focus (once it
  // has arrived, that changes nothing; after a failed fetch, it tries again).
  const [editorAsks, setEditorAsks] = useState(active ? 1 : 0);
  const askForEditor = useCallback(() => setEditorAsks((count) => count + 1), []);
  const [wasActive, setWasActive] = useState(active);
  if (active !== wasActive) {
    setWasActive(active);
    if (active) askForEditor();
  }
  const editorModule = useOnDemand(editorCode, editorAsks);
  const [handle, setHandle] = useState<ComposerEditorHandle | null>(null);
  const handleRef = useRef<ComposerEditorHandle | null>(null);
  const onReady = useCallback((next: ComposerEditorHandle | null) => {
    handleRef.current = next;
    setHandle(next);
  }, []);

  // Keys typed into the stand-in, for the editor once it is there.
  const [typed, setTyped] = useState<readonly TypedAhead[]>([]);
  const typedRef = useRef<readonly TypedAhead[]>([]);
  const onTyped = useCallback((item: TypedAhead) => {
    typedRef.current = [...typedRef.current, item];
    setTyped(typedRef.current);
  }, []);
  const standIn = useRef<HTMLDivElement>(null);
  // The field takes the focus when the chat opens, and keeps that claim for the editor while the
  // stand-in holds it; focus moved elsewhere meanwhile stays where the user put it.
  const wantsFocus = useRef(false);

  const send = useCallback(() => {
    const current = handleRef.current;
    if (busy || !current) return;
    const segments = current.segments();
    if (!segments) return;
    const text = mentionsToText(segments);
    if (text.trim() === "") return;
    void ask(text, segments);
    current.clear();
  }, [busy, ask]);

  useLayoutEffect(() => {
    if (active) wantsFocus.current = true;
  }, [active]);

  // Runs in the commit that shows the editor, so that no key press falls between the stand-in
  // and the editor: the focus moves over, caret at the end, then the kept keys are played in.
  useLayoutEffect(() => {
    if (!handle) {
      if (active) standIn.current?.focus({ preventScroll: true });
      return;
    }
    if (active && wantsFocus.current) handle.focusEnd();
    wantsFocus.current = false;
    const keys = typedRef.current;
    if (keys.length === 0) return;
    typedRef.current = [];
    setTyped([]);
    const { view } = handle.editor;
    if (!view.hasFocus()) handle.editor.commands.setTextSelection(view.state.doc.content.size);
    replayTypedAhead(view, keys);
  }, [active, handle]);

  const placeholder =
    scopeKind === "issue"
      ? t("agent.composer.placeholder.issue", "Ask about this issue…")
      : t("agent.composer.placeholder", "Ask about this project…");

  const init = state.init;
  const status = init
    ? t("agent.composer.meta", "{model} · {skills} skills", { model: metaText(init.model), skills: skillCount(init.skills) })
    : busy
      ? t("agent.composer.connecting", "Starting session…")
      : "";
  const canSend = !busy && input.trim() !== "";

  return (
    <div className="rounded-app border border-border bg-card p-2.5">
      {editorModule && (
        <div className={handle === null ? "hidden" : "contents"}>
          <editorModule.ComposerEditor
            input={input}
            setInput={setInput}
            lookup={lookup}
            placeholder={placeholder}
            projectPath={projectPath}
            onSend={send}
            onEscape={session.close}
            onReady={onReady}
          />
        </div>
      )}
      {handle === null && (
        <ComposerStandIn
          ref={standIn}
          text={typedAheadText(input, typed)}
          placeholder={placeholder}
          onTyped={onTyped}
          onEscape={session.close}
          onFocus={askForEditor}
          onFocusLost={() => (wantsFocus.current = false)}
        />
      )}
      {/* The switch keeps its words whole: when the row is too narrow for everything, the status,
          cost and button move to a line of their own below it. */}
      <div className="mt-2 flex flex-wrap items-center gap-x-3 gap-y-1.5">
        <ToggleSwitch
          checked={session.autoApproveCards}
          onChange={session.setAutoApproveCards}
          icon={ShieldCheck}
          label={
            session.autoApproveCards
              ? t("agent.composer.autoApprove.on", "Change cards without asking")
              : t("agent.composer.autoApprove.off", "Only change cards with confirmation")
          }
          tooltip={t(
            "agent.composer.autoApprove.hint",
            "Auto-approve card operations for this session — never shell commands or file edits",
          )}
        />
        <div className="ml-auto flex min-w-0 max-w-full items-center gap-3">
          {status !== "" && (
            <span className="min-w-0 truncate text-[11px] text-muted-foreground" title={status} data-composer-status>
              {status}
            </span>
          )}
          {state.cost !== null && (
            <span className="shrink-0 text-[11px] text-muted-foreground tabular-nums" data-composer-cost>
              {t("agent.composer.cost", "${cost}", { cost: state.cost.toFixed(4) })}
            </span>
          )}
          {busy ? (
            <button
              type="button"
              aria-label={t("agent.composer.stop", "Stop")}
              className="grid size-7 shrink-0 place-items-center rounded-full bg-primary text-primary-foreground"
              onClick={stop}
            >
              <Square className="size-3" fill="currentColor" aria-hidden="true" />
            </button>
          ) : (
            <button
              type="button"
              aria-label={t("agent.composer.send", "Send")}
              disabled={!canSend}
              className={cn(
                "grid size-7 shrink-0 place-items-center rounded-full bg-muted text-muted-foreground",
                canSend && "bg-primary text-primary-foreground",
              )}
              onClick={send}
            >
              <ArrowUp className="size-4" aria-hidden="true" />
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
