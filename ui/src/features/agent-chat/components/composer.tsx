// The chat's input: a small editor with "#" issue mentions, and its footer with the automatic
// approval switch, the session line, the cost and the send or stop button.
import Document from "@tiptap/extension-document";
import HardBreak from "@tiptap/extension-hard-break";
import Paragraph from "@tiptap/extension-paragraph";
import Text from "@tiptap/extension-text";
import { Extension } from "@tiptap/core";
import { Placeholder, UndoRedo } from "@tiptap/extensions";
import { EditorContent, useEditor, type Editor } from "@tiptap/react";
import { ArrowUp, ShieldCheck, Square, type LucideIcon } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useAppState } from "../../../lib/api";
import { cn } from "../../../lib/cn";
import { mentionsToText, parseMentions, type MentionLookup, type MentionSegment } from "../../../lib/mentions";
import { shortId } from "../../../lib/short-id";
import { useT } from "../../../lib/translate";
import type { AgentSessionValue } from "../session-controller";
import { MentionPicker, type PickerKeyHandler } from "./mention-picker";
import { docToSegments, MentionNode, segmentsToDoc } from "./mention-node";
import { mentionSuggestion, type ActiveMention, type MentionBridge } from "./mention-suggestion";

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
}

export function Composer({ session, active, projectPath }: ComposerProps) {
  const t = useT();
  const { state, input, setInput, ask, stop, scopeKind } = session;
  const busy = state.phase === "streaming";
  const lookup = useShortIdLookup(projectPath);
  const [mention, setMention] = useState<ActiveMention | null>(null);
  const mentionRef = useRef<ActiveMention | null>(null);
  const pickerKeys = useRef<PickerKeyHandler | null>(null);
  const produced = useRef(input);
  const editorRef = useRef<Editor | null>(null);

  const bridge = useRef<MentionBridge>({
    onChange: (next) => {
      mentionRef.current = next;
      setMention(next);
    },
    onKeyDown: (event) => pickerKeys.current?.(event) ?? false,
  });

  // The newest send and settings for the editor's key bindings, which are made once.
  const sendRef = useRef<() => void>(() => {});
  const send = useCallback(() => {
    const editor = editorRef.current;
    if (busy || !editor || editor.isDestroyed) return;
    const segments: MentionSegment[] = docToSegments(editor.getJSON());
    const text = mentionsToText(segments);
    if (text.trim() === "") return;
    void ask(text, segments);
    produced.current = "";
    editor.commands.clearContent(false);
  }, [busy, ask]);
  sendRef.current = send;
  const closeRef = useRef(session.close);
  closeRef.current = session.close;

  const keys = useMemo(
    () =>
      Extension.create({
        name: "composerKeys",
        addKeyboardShortcuts() {
          return {
            Enter: () => {
              if (mentionRef.current) return false;
              sendRef.current();
              return true;
            },
            // Escape closes the sheet (while the picker is shown, it closes only the picker).
            Escape: () => {
              if (mentionRef.current) return false;
              closeRef.current();
              return true;
            },
          };
        },
      }),
    [],
  );

  const placeholder =
    scopeKind === "issue"
      ? t("agent.composer.placeholder.issue", "Ask about this issue…")
      : t("agent.composer.placeholder", "Ask about this project…");
  // The editor is made once; its placeholder and label read the text of the current language.
  const placeholderRef = useRef(placeholder);
  placeholderRef.current = placeholder;

  const editor = useEditor({
    extensions: [
      Document,
      Paragraph,
      Text,
      HardBreak,
      UndoRedo,
      Placeholder.configure({ placeholder: () => placeholderRef.current }),
      MentionNode,
      mentionSuggestion(bridge),
      keys,
    ],
    content: segmentsToDoc(parseMentions(input, lookup)),
    editorProps: {
      attributes: () => ({
        class: "agent-composer-editor max-h-[7.5rem] min-h-[1.5rem] overflow-y-auto text-sm outline-none",
        "aria-label": placeholderRef.current,
        role: "textbox",
        "aria-multiline": "true",
      }),
    },
    onUpdate: ({ editor: current }) => {
      const text = mentionsToText(docToSegments(current.getJSON()));
      produced.current = text;
      setInput(text);
    },
  });
  editorRef.current = editor;

  // Input set from outside (cleared by a send, restored, ...) replaces the content quietly.
  // The editor may already be destroyed when these run: while the sheet is hidden (its content
  // waiting for code or data) the editor hook lets its editor go, and the effects run again with
  // the editor it makes next once the sheet shows again.
  useEffect(() => {
    if (!editor || editor.isDestroyed || input === produced.current) return;
    produced.current = input;
    editor.commands.setContent(segmentsToDoc(parseMentions(input, lookup)), { emitUpdate: false });
  }, [editor, input, lookup]);

  useEffect(() => {
    if (active && editor && !editor.isDestroyed) editor.commands.focus("end", { scrollIntoView: false });
  }, [active, editor]);

  // Another language: an empty update draws the placeholder and the label anew.
  useEffect(() => {
    if (!editor || editor.isDestroyed) return;
    editor.view.dispatch(editor.state.tr.setMeta("addToHistory", false));
  }, [editor, placeholder]);

  const init = state.init;
  const status = init
    ? t("agent.composer.meta", "{model} · {skills} skills", { model: metaText(init.model), skills: skillCount(init.skills) })
    : busy
      ? t("agent.composer.connecting", "Starting session…")
      : "";
  const canSend = !busy && input.trim() !== "";

  return (
    <div className="rounded-app border border-border bg-card p-2.5">
      <EditorContent editor={editor} />
      {mention && editor && (
        <MentionPicker
          query={mention.query}
          clientRect={mention.clientRect}
          projectPath={projectPath}
          onPick={mention.pick}
          keyHandler={pickerKeys}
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
