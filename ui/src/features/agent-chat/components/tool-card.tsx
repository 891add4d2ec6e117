// One tool call in the chat: an approval card while it waits for the user, a pill otherwise that
// opens into the call's input and result.
import { Check, ChevronRight, LoaderCircle, Terminal, X } from "lucide-react";
import { useMemo, useState } from "react";
import { cn } from "../../../lib/cn";
import { useT } from "../../../lib/translate";
import { toolDisplayName } from "../tool-summary";
import type { ChatMessage, ToolRecord } from "../types";
import { approvalTitle, toolFieldLabel, toolInputFields, toolResultText } from "./tool-fields";

interface ToolCardProps {
  message: ChatMessage & { tool: ToolRecord };
  onApprove: (id: string, allow: boolean) => void;
}

export function ToolDetails({ tool, withResult }: { tool: ToolRecord; withResult: boolean }) {
  const t = useT();
  const fields = useMemo(() => toolInputFields(tool.name, tool.input), [tool.name, tool.input]);
  // Pretty-printing a large result is left until the panel is actually open.
  const result = useMemo(() => (withResult ? toolResultText(tool.result) : ""), [withResult, tool.result]);
  return (
    <div data-tool-details className="max-h-72 overflow-y-auto rounded-lg border border-border bg-background/60 p-2.5 text-xs">
      <section aria-label={t("agent.tool.input", "Input")}>
        <h4 className="mb-1 text-[10px] font-semibold tracking-wide text-muted-foreground uppercase">
          {t("agent.tool.input", "Input")}
        </h4>
        {fields.length === 0 ? (
          <p className="text-muted-foreground">{t("agent.tool.noArgs", "No arguments.")}</p>
        ) : (
          <dl className="space-y-1.5">
            {fields.map((field) =>
              field.block ? (
                <div key={field.key} data-field={field.key}>
                  <dt className="font-medium text-muted-foreground">{toolFieldLabel(field.key, t)}</dt>
                  <dd className="font-mono break-words whitespace-pre-wrap">{field.value}</dd>
                </div>
              ) : (
                <div key={field.key} data-field={field.key} className="flex gap-2">
                  <dt className="shrink-0 font-medium text-muted-foreground">{toolFieldLabel(field.key, t)}</dt>
                  <dd className="min-w-0 break-words">{field.value}</dd>
                </div>
              ),
            )}
          </dl>
        )}
      </section>
      {withResult && (
        <section aria-label={t("agent.tool.result", "Result")} className="mt-2.5">
          <h4 className="mb-1 text-[10px] font-semibold tracking-wide text-muted-foreground uppercase">
            {t("agent.tool.result", "Result")}
          </h4>
          {tool.resultError ? (
            <p className="break-words whitespace-pre-wrap text-red-600 dark:text-red-400">{tool.resultError}</p>
          ) : result !== "" ? (
            <pre className="font-mono break-words whitespace-pre-wrap">{result}</pre>
          ) : (
            <p className="text-muted-foreground">
              {t(
                "agent.tool.result.unavailable",
                "Result not available — this tool ran inside Claude and didn't report back to the app.",
              )}
            </p>
          )}
        </section>
      )}
    </div>
  );
}

function Chevron({ open }: { open: boolean }) {
  return <ChevronRight className={cn("size-3.5 shrink-0 transition-transform", open && "rotate-90")} aria-hidden="true" />;
}

function ApprovalCard({ message, onApprove }: ToolCardProps) {
  const t = useT();
  const { tool } = message;
  const [open, setOpen] = useState(false);
  return (
    <div
      role="group"
      aria-label={approvalTitle(tool.name, t)}
      className="chat-msg-in max-w-[92%] self-start rounded-app border border-primary/40 bg-primary/5 p-3 text-sm"
    >
      <div className="mb-2 flex items-center gap-2 font-medium">
        <Terminal className="size-4 shrink-0 text-primary" aria-hidden="true" />
        {approvalTitle(tool.name, t)}
      </div>
      <pre className="mb-2 max-h-40 overflow-y-auto rounded-md bg-background/70 p-2 font-mono text-xs break-words whitespace-pre-wrap">
        {tool.summary}
      </pre>
      {open && <ToolDetails tool={tool} withResult={false} />}
      <div className="mt-2 flex items-center gap-2">
        <button
          type="button"
          aria-expanded={open}
          className="inline-flex items-center gap-1 text-xs text-muted-foreground hover:text-foreground"
          onClick={() => setOpen((value) => !value)}
        >
          <Chevron open={open} />
          {t("agent.tool.details", "Details")}
        </button>
        <div className="ml-auto flex gap-2">
          <button
            type="button"
            className="inline-flex items-center gap-1 rounded-md border border-border px-2.5 py-1 text-xs font-medium hover:bg-accent"
            onClick={() => onApprove(message.id, false)}
          >
            <X className="size-3.5" aria-hidden="true" />
            {t("agent.tool.deny", "Decline")}
          </button>
          <button
            type="button"
            className="inline-flex items-center gap-1 rounded-md bg-primary px-2.5 py-1 text-xs font-medium text-primary-foreground hover:opacity-90"
            onClick={() => onApprove(message.id, true)}
          >
            <Check className="size-3.5" aria-hidden="true" />
            {t("agent.tool.allow", "Approve")}
          </button>
        </div>
      </div>
    </div>
  );
}

function ToolPill({ tool }: { tool: ToolRecord }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const denied = tool.status === "denied";
  const cancelled = tool.status === "cancelled";
  const Icon = tool.status === "running" ? LoaderCircle : denied || cancelled ? X : Check;
  return (
    <div className="chat-msg-in flex max-w-[92%] flex-col gap-1.5 self-start">
      <button
        type="button"
        title={tool.summary}
        aria-expanded={open}
        data-tool-status={tool.status}
        className={cn(
          "inline-flex max-w-full items-center gap-1.5 self-start rounded-full border border-border bg-card px-2.5 py-1 text-xs",
          denied && "text-muted-foreground line-through",
        )}
        onClick={() => setOpen((value) => !value)}
      >
        <Icon
          className={cn("size-3.5 shrink-0", tool.status === "running" && "animate-spin")}
          aria-hidden="true"
          data-icon={tool.status === "running" ? "running" : denied || cancelled ? "cross" : "check"}
        />
        <span className="shrink-0 font-semibold">{toolDisplayName(tool.name)}</span>
        <span className="min-w-0 truncate text-muted-foreground">{tool.summary}</span>
        {cancelled && <span className="shrink-0">· {t("agent.tool.cancelled", "Cancelled")}</span>}
        {tool.autoApproved && !cancelled && !denied && (
          <span className="shrink-0 text-muted-foreground">· {t("agent.tool.autoApproved", "auto-approved")}</span>
        )}
        <Chevron open={open} />
      </button>
      {open && <ToolDetails tool={tool} withResult />}
    </div>
  );
}

export function ToolCard({ message, onApprove }: ToolCardProps) {
  if (message.tool.status === "pending") return <ApprovalCard message={message} onApprove={onApprove} />;
  return <ToolPill tool={message.tool} />;
}
