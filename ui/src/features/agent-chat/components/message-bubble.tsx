// A user's or the agent's message in the chat.
import { useLingui } from "@lingui/react";
import { TriangleAlert } from "lucide-react";
import { memo } from "react";
import { CopyButton } from "../../../components/copy-button";
import type { Markdown as MarkdownView } from "../../../components/markdown";
import { MentionChip } from "../../../components/mention-chip";
import { cn } from "../../../lib/cn";
import { onDemand } from "../../../lib/on-demand";
import { usePrefersReducedMotion } from "../../../lib/media-query";
import { useT } from "../../../lib/translate";
import type { ChatMessage } from "../types";
import { streamingBlocks } from "./markdown-blocks";
import { useOnDemand } from "./on-demand";
import { useStreamedReveal } from "./streamed-reveal";

// The Markdown view's code (the parser and its syntax extensions) is fetched once there is a
// message to show, not with the sheet, which every project page holds.
const markdownCode = onDemand(() => import("../../../components/markdown"));

/** Fetches the Markdown view for the chat's messages (once the conversation has any). */
export const loadChatMarkdown = () => markdownCode.load();

// One finished block of a streaming reply: the same text is not parsed again.
const StreamingBlock = memo(function StreamingBlock({ text, Markdown }: { text: string; Markdown: typeof MarkdownView }) {
  return <Markdown mentions={false}>{text}</Markdown>;
});

export function StreamedMarkdown({ text, streaming }: { text: string; streaming: boolean }) {
  const reduced = usePrefersReducedMotion();
  const { tokens, revealed } = useStreamedReveal(text, streaming);
  const shown = reduced || revealed >= tokens.length ? text : tokens.slice(0, revealed).join("");
  const Markdown = useOnDemand(markdownCode, true)?.Markdown;
  // Until the view's code is there (or when it cannot be fetched), the text as it is.
  if (!Markdown) return <div className="text-sm leading-relaxed break-words whitespace-pre-wrap">{shown}</div>;
  // Mentions become chips once the text is final, so a half-typed id never flashes as a chip.
  if (!streaming) {
    return (
      <Markdown mentions className="text-sm leading-relaxed">
        {shown}
      </Markdown>
    );
  }
  return (
    <div className="text-sm leading-relaxed">
      {streamingBlocks(shown).map((block, index) => (
        <StreamingBlock key={index} text={block} Markdown={Markdown} />
      ))}
    </div>
  );
}

function MessageMeta({ message, align }: { message: ChatMessage; align: "left" | "right" }) {
  const { i18n } = useLingui();
  const at = message.at;
  return (
    <div
      className={cn(
        "mt-1 flex items-center gap-2 text-[11px] text-muted-foreground opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100",
        align === "right" ? "justify-end" : "justify-start",
      )}
    >
      <CopyButton getText={() => message.content} />
      {typeof at === "number" && (
        <time
          dateTime={new Date(at).toISOString()}
          title={new Date(at).toLocaleString(i18n.locale, { dateStyle: "medium", timeStyle: "short" })}
        >
          {new Date(at).toLocaleTimeString(i18n.locale, { hour: "2-digit", minute: "2-digit" })}
        </time>
      )}
    </div>
  );
}

function ErrorBox({ kind, message }: { kind: string; message: string }) {
  const t = useT();
  return (
    <div
      role="alert"
      className="mt-1.5 rounded-md border border-red-500/40 bg-red-500/10 px-2.5 py-1.5 text-xs text-red-700 dark:text-red-400"
    >
      {kind === "auth"
        ? t("agent.error.auth", "No Claude login found. Run `claude` once in a terminal to sign in, then try again.")
        : message}
    </div>
  );
}

function IncompleteNote() {
  const t = useT();
  return (
    <p role="note" className="mt-1.5 flex items-start gap-1.5 text-xs text-amber-700 dark:text-amber-400" data-reply-incomplete>
      <TriangleAlert className="mt-0.5 size-3.5 shrink-0" aria-hidden="true" />
      {t("agent.reply.incomplete", "Part of this reply was lost on its way to the app; it may be incomplete.")}
    </p>
  );
}

function Dots() {
  return (
    <span className="inline-flex gap-1 py-1" aria-hidden="true" data-typing>
      {[0, 0.15, 0.3].map((delay) => (
        <span
          key={delay}
          className="size-1.5 animate-pulse rounded-full bg-muted-foreground"
          style={{ animationDelay: `${delay}s` }}
        />
      ))}
    </span>
  );
}

export const MessageBubble = memo(function MessageBubble({ message }: { message: ChatMessage }) {
  if (message.role === "user") {
    return (
      <div className="chat-msg-in group flex max-w-[85%] flex-col self-end" data-role="user">
        <div className="rounded-app bg-primary/10 px-3 py-2 text-sm whitespace-pre-wrap">
          {message.segments
            ? message.segments.map((segment, index) =>
                segment.type === "text" ? (
                  <span key={index}>{segment.value}</span>
                ) : (
                  <MentionChip key={index} shortId={segment.shortId} showTitle={false} />
                ),
              )
            : message.content}
        </div>
        <MessageMeta message={message} align="right" />
      </div>
    );
  }
  const streaming = message.streaming === true;
  return (
    <div
      className="chat-msg-in group flex max-w-[92%] flex-col self-start"
      data-role="assistant"
      data-streaming={streaming || undefined}
    >
      {message.content !== "" ? (
        <StreamedMarkdown text={message.content} streaming={streaming} />
      ) : (
        streaming && !message.error && <Dots />
      )}
      {message.incomplete && <IncompleteNote />}
      {message.error && <ErrorBox kind={message.error.kind} message={message.error.message} />}
      {message.content !== "" && !streaming && <MessageMeta message={message} align="left" />}
    </div>
  );
});
