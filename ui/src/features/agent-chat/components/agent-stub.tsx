// The page's entry to the chat: a wide button that opens the sheet.
import { Sparkles } from "lucide-react";
import { Kbd } from "../../../components/kbd";
import { cn } from "../../../lib/cn";
import { shortcutLabel, SHORTCUTS } from "../../../lib/platform-keys";
import { useT } from "../../../lib/translate";
import { loadComposerEditor } from "./composer-editor-code";
import { useAgentChatActive, useAgentChatScope, useAgentChatSheet } from "../session-provider";

interface AgentStubViewProps {
  active: boolean;
  scopeKind: "project" | "issue";
  onOpen: () => void;
  /** The pointer or the focus came to the button: the chat is likely to open. */
  onApproach?: () => void;
}

export function AgentStubView({ active, scopeKind, onOpen, onApproach }: AgentStubViewProps) {
  const t = useT();
  return (
    <button
      type="button"
      data-no-drag
      className={cn(
        "flex w-full items-center gap-2 rounded-app border border-border bg-card px-3 py-2 text-left text-sm text-muted-foreground hover:text-foreground",
        active && "border-primary/40 bg-primary/5 text-foreground",
      )}
      onClick={onOpen}
      onPointerEnter={onApproach}
      onFocus={onApproach}
    >
      <span className="sr-only">{t("agent.stub.open", "Open the Claude chat")}</span>
      {active ? (
        <span className="size-2 shrink-0 rounded-full bg-primary" aria-hidden="true" />
      ) : (
        <Sparkles className="size-4 shrink-0 text-primary" aria-hidden="true" />
      )}
      <span className="min-w-0 flex-1 truncate" aria-hidden="true" data-stub-label>
        {active
          ? t("agent.stub.active", "Claude active — continue the conversation")
          : scopeKind === "issue"
            ? t("agent.stub.idle.issue", "Discuss this issue with Claude…")
            : t("agent.stub.idle", "Ask Claude about this project…")}
      </span>
      <Kbd>{shortcutLabel(SHORTCUTS.chatSheet)}</Kbd>
    </button>
  );
}

export function AgentStub() {
  // A stored conversation still being loaded counts already: the page does not change when it arrives.
  const active = useAgentChatActive();
  const { scopeKind } = useAgentChatScope();
  const { open } = useAgentChatSheet();
  // The composer's editor is fetched on the way to the button, so that it is there when the chat opens.
  const approach = () => void loadComposerEditor().catch(() => {});
  return <AgentStubView active={active} scopeKind={scopeKind} onOpen={open} onApproach={approach} />;
}
