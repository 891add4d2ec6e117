// The chat sheet over the right side of the project or issue page: header controls, the message
// list, the composer, and a handle on its left edge to resize it.
import { Ghost, SquarePen, Sparkles, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { Kbd } from "../../../components/kbd";
import { useAppState } from "../../../lib/api";
import { cn } from "../../../lib/cn";
import { MentionResolverValueProvider } from "../../../lib/mention-resolver";
import { buildMentionResolver } from "../../../lib/mentions";
import { startDragging } from "../../../lib/platform";
import { shortcutLabel, SHORTCUTS } from "../../../lib/platform-keys";
import { useT } from "../../../lib/translate";
import { useEscapeLayer } from "../../../lib/use-escape-layer";
import type { AgentSessionValue } from "../session-controller";
import { useAgentSession } from "../session-provider";
import { Composer } from "./composer";
import { MessageList } from "./message-list";
import { SessionHistoryMenuView } from "./session-history-menu";

const NOT_DRAGGING = "button, a, input, textarea, select, [role='menu'], [data-no-drag]";

function onDragMouseDown(event: ReactMouseEvent<HTMLElement>) {
  if (event.button !== 0 || !(event.target instanceof Element) || event.target.closest(NOT_DRAGGING)) return;
  startDragging().catch(() => {
    // no shell window to move: nothing to do
  });
}

function isContentEditable(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest("[contenteditable]:not([contenteditable='false'])") !== null;
}

function useProjectResolver(projectPath: string) {
  const { data: state } = useAppState();
  return useMemo(() => {
    const issues = state?.issues?.[projectPath]?.issues;
    return buildMentionResolver(issues ?? []);
  }, [state, projectPath]);
}

/** While a resize runs: no text selection and a column-resize cursor on the whole page. */
function setResizeLook(on: boolean) {
  document.body.style.userSelect = on ? "none" : "";
  document.body.style.cursor = on ? "col-resize" : "";
}

interface AgentSheetViewProps {
  session: AgentSessionValue;
  projectName: string;
  projectPath: string;
  /** The text of the last save that failed, shown until a save succeeds. */
  saveError?: string | null;
}

function IconButton({
  label,
  title,
  pressed,
  disabled,
  onClick,
  children,
}: {
  label: string;
  title?: string;
  pressed?: boolean;
  disabled?: boolean;
  onClick: () => void;
  children: React.ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={title ?? label}
      aria-pressed={pressed}
      disabled={disabled}
      className={cn(
        "rounded-md p-1 text-muted-foreground hover:bg-accent hover:text-foreground disabled:pointer-events-none disabled:opacity-40",
        pressed && "bg-accent text-primary",
      )}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function AgentSheetView({ session, projectName, projectPath, saveError = null }: AgentSheetViewProps) {
  const t = useT();
  const { isOpen, close, width, setWidth, state, ephemeral, scopeKind, scopeLabel } = session;
  const hasMessages = state.messages.length > 0;
  const [rescue, setRescue] = useState(false);
  const resizing = useRef(false);
  const resolver = useProjectResolver(projectPath);

  useEscapeLayer(isOpen, (event) => {
    // The composer's editor handles Escape itself; a plain text field (a question's answer) does
    // not keep it.
    if (isContentEditable(event.target)) return;
    close();
  });

  useEffect(() => {
    if (!isOpen) return;
    const move = (event: MouseEvent) => {
      if (resizing.current) setWidth(window.innerWidth - event.clientX);
    };
    const up = () => {
      if (!resizing.current) return;
      resizing.current = false;
      setResizeLook(false);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    return () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      if (resizing.current) setResizeLook(false);
      resizing.current = false;
    };
  }, [isOpen, setWidth]);

  const onTemporary = () => {
    if (!ephemeral) session.startTemporary();
    else if (!hasMessages) session.endTemporary();
    else setRescue(true);
  };

  const newLabel = t("agent.session.new", "New session");
  return (
    <div
      className={cn("fixed inset-0 z-[900]", !isOpen && "pointer-events-none")}
      inert={!isOpen}
      // A closed sheet is no dialog to assistive technology either.
      aria-hidden={!isOpen || undefined}
      data-agent-sheet={isOpen ? "open" : "closed"}
    >
      <div
        className={cn(
          "absolute inset-0 bg-black/40 transition-opacity duration-200 motion-reduce:transition-none",
          isOpen ? "opacity-100" : "opacity-0",
        )}
        data-sheet-backdrop
        onClick={close}
      />
      <div className="absolute inset-x-0 top-0 h-12" onMouseDown={onDragMouseDown} />
      <div
        role="dialog"
        aria-modal="true"
        aria-label={t("agent.sheet.aria", "Chat with Claude")}
        tabIndex={-1}
        className={cn(
          "absolute top-0 right-0 flex h-full max-w-[70vw] min-w-[360px] flex-col border-l border-border bg-background shadow-2xl transition-transform duration-200 ease-out motion-reduce:transition-none",
          isOpen ? "translate-x-0" : "translate-x-full",
        )}
        style={{ width }}
      >
        <div
          role="separator"
          aria-orientation="vertical"
          data-sheet-handle
          className="absolute top-0 -left-[3px] z-10 h-full w-1.5 cursor-col-resize"
          onMouseDown={(event) => {
            event.preventDefault();
            resizing.current = true;
            setResizeLook(true);
          }}
        />
        <header className="flex h-12 shrink-0 items-center gap-2 border-b border-border px-3" onMouseDown={onDragMouseDown}>
          <Sparkles className="size-4 shrink-0 text-primary" aria-hidden="true" />
          {/* Two lines, so that the project's name has the header's width to itself; only that
              name gives way when it is very long, the issue always stays in view. */}
          <div
            className="flex min-w-0 flex-col justify-center leading-tight"
            title={`Claude · ${projectName}${scopeKind === "issue" ? ` › ${scopeLabel}` : ""}`}
            data-sheet-title
          >
            <div className="flex min-w-0 items-center gap-2">
              <span className="shrink-0 text-sm font-semibold">Claude</span>
              {ephemeral && (
                <span className="inline-flex shrink-0 items-center gap-1 rounded-full bg-muted px-2 py-px text-[11px] text-muted-foreground">
                  <Ghost className="size-3" aria-hidden="true" />
                  {t("agent.session.temporaryBadge", "Temporary")}
                </span>
              )}
            </div>
            <div className="flex min-w-0 text-xs whitespace-pre text-muted-foreground">
              <span className="sr-only">{" · "}</span>
              <span className="min-w-0 truncate" data-sheet-project>
                {projectName}
              </span>
              {scopeKind === "issue" && (
                <span className="shrink-0" data-sheet-scope>
                  {` › ${scopeLabel}`}
                </span>
              )}
            </div>
          </div>
          <div className="ml-auto flex shrink-0 items-center gap-0.5" data-no-drag>
            <SessionHistoryMenuView session={session} />
            <IconButton
              label={t("agent.session.temporary.hint", "Temporary session — discarded on close, keeps your saved context")}
              pressed={ephemeral}
              onClick={onTemporary}
            >
              <Ghost className="size-4" aria-hidden="true" />
            </IconButton>
            <IconButton
              label={newLabel}
              title={t("agent.session.new.hint", "New session (⌘⇧J)")}
              disabled={!hasMessages && !ephemeral}
              onClick={() => void session.reset()}
            >
              <SquarePen className="size-4" aria-hidden="true" />
            </IconButton>
            <Kbd className="mx-0.5">{shortcutLabel(SHORTCUTS.chatSheet)}</Kbd>
            <IconButton label={t("agent.sheet.close", "Close")} onClick={close}>
              <X className="size-4" aria-hidden="true" />
            </IconButton>
          </div>
        </header>
        {rescue && (
          <div className="flex items-center gap-2 border-b border-border bg-muted/50 px-3 py-2 text-xs" role="status">
            <span className="min-w-0 flex-1">
              {t("agent.session.rescue.prompt", "Save this temporary session so you can return to it?")}
            </span>
            <button
              type="button"
              className="rounded-md border border-border px-2 py-1 hover:bg-accent"
              onClick={() => {
                setRescue(false);
                session.endTemporary();
              }}
            >
              {t("agent.session.rescue.discard", "Discard")}
            </button>
            <button
              type="button"
              className="rounded-md bg-primary px-2 py-1 text-primary-foreground"
              onClick={() => {
                setRescue(false);
                void session.saveTemporary();
              }}
            >
              {t("agent.session.rescue.save", "Save")}
            </button>
          </div>
        )}
        {saveError !== null && (
          <div role="alert" className="border-b border-red-500/40 bg-red-500/10 px-3 py-2 text-xs text-red-700 dark:text-red-400">
            <p className="font-medium">{t("agent.save.failed", "This conversation could not be saved.")}</p>
            <p className="break-words">{saveError}</p>
          </div>
        )}
        <MentionResolverValueProvider value={resolver}>
          {session.loadingConversation ? (
            // The stored conversation is on its way: no "how can I help" in its place meanwhile.
            <div className="min-h-0 flex-1" aria-busy="true" data-chat-loading />
          ) : (
            <MessageList
              messages={state.messages}
              scopeKind={scopeKind}
              isOpen={isOpen}
              onApprove={session.approve}
              onAnswer={session.answerQuestion}
            />
          )}
          <div className="shrink-0 px-3 pb-3">
            <Composer session={session} active={isOpen} projectPath={projectPath} />
            <p className="mt-1.5 text-center text-[11px] text-muted-foreground">
              {t("agent.sheet.hints", "Enter to send · ⇧Enter newline · Esc back to board")}
            </p>
          </div>
        </MentionResolverValueProvider>
      </div>
    </div>
  );
}

/** The page's chat sheet, inside its session provider. */
export function AgentSheet({ projectName, projectPath }: { projectName: string; projectPath: string }) {
  const session = useAgentSession();
  return <AgentSheetView session={session} projectName={projectName} projectPath={projectPath} saveError={session.saveError} />;
}
