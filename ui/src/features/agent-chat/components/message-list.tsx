// The conversation: messages by role, following the newest content while the user has not
// scrolled away from it.
import { ArrowDown, Sparkles } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { cn } from "../../../lib/cn";
import { usePrefersReducedMotion } from "../../../lib/media-query";
import { useScrollEdgeMask } from "../../../lib/scroll-edge";
import { useT } from "../../../lib/translate";
import type { ChatMessage, QuestionRecord, ToolRecord } from "../types";
import { MessageBubble } from "./message-bubble";
import { QuestionCard } from "./question-card";
import { ToolCard } from "./tool-card";

export const FOLLOW_STREAM_STEP = 0.14;
export const FOLLOW_OPEN_STEP = 0.2;
const SCROLLING_CLASS_MS = 850;

interface MessageListProps {
  messages: readonly ChatMessage[];
  scopeKind: "project" | "issue";
  isOpen: boolean;
  onApprove: (id: string, allow: boolean) => void;
  onAnswer: (id: string, answers: string[]) => void;
}

function distanceToBottom(element: HTMLElement): number {
  return element.scrollHeight - element.clientHeight - element.scrollTop;
}

function EmptyState({ scopeKind }: { scopeKind: "project" | "issue" }) {
  const t = useT();
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-2 px-6 text-center" data-chat-empty>
      <Sparkles className="size-6 text-primary" aria-hidden="true" />
      <h3 className="text-base font-semibold">
        {scopeKind === "issue"
          ? t("agent.empty.title.issue", "How can I help with this issue?")
          : t("agent.empty.title", "How can I help with this project?")}
      </h3>
      <p className="max-w-xs text-sm text-muted-foreground">
        {scopeKind === "issue"
          ? t("agent.empty.body.issue", "Discuss the issue, sharpen its description or acceptance criteria, or refine its priority.")
          : t("agent.empty.body", "Ask about priorities, the roadmap, or how a part of the codebase works.")}
      </p>
    </div>
  );
}

export function MessageList({ messages, scopeKind, isOpen, onApprove, onAnswer }: MessageListProps) {
  const t = useT();
  const reduced = usePrefersReducedMotion();
  const fade = useScrollEdgeMask<HTMLDivElement>("vertical", [messages.length]);
  const scroller = useRef<HTMLDivElement | null>(null);
  const setRef = useCallback(
    (node: HTMLDivElement | null) => {
      scroller.current = node;
      fade.ref(node);
    },
    [fade],
  );
  const [following, setFollowing] = useState(true);
  const followingRef = useRef(true);
  const setFollow = (on: boolean) => {
    followingRef.current = on;
    setFollowing(on);
  };
  const lastTop = useRef(0);
  const scrollingTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const streaming = messages.some((message) => message.streaming === true);
  const last = messages[messages.length - 1];

  const onScroll = () => {
    const element = scroller.current;
    if (!element) return;
    if (element.scrollTop < lastTop.current - 2) setFollow(false);
    if (distanceToBottom(element) < 8) setFollow(true);
    lastTop.current = element.scrollTop;
    element.classList.add("is-scrolling");
    if (scrollingTimer.current !== null) clearTimeout(scrollingTimer.current);
    scrollingTimer.current = setTimeout(() => element.classList.remove("is-scrolling"), SCROLLING_CLASS_MS);
  };
  useEffect(() => () => void (scrollingTimer.current !== null && clearTimeout(scrollingTimer.current)), []);

  const toBottom = useCallback(
    (smooth: boolean) => {
      const element = scroller.current;
      if (!element) return;
      if (smooth && !reduced && typeof element.scrollTo === "function") element.scrollTo({ top: element.scrollHeight, behavior: "smooth" });
      else element.scrollTop = element.scrollHeight;
    },
    [reduced],
  );

  // While text streams, ease towards the bottom every frame; when it stops, settle there.
  useEffect(() => {
    if (!streaming) {
      if (followingRef.current) toBottom(true);
      return;
    }
    let frame = 0;
    const tick = () => {
      const element = scroller.current;
      if (element && followingRef.current) {
        const distance = distanceToBottom(element);
        if (distance > 0.5) element.scrollTop += reduced ? distance : distance * FOLLOW_STREAM_STEP;
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [streaming, reduced, toBottom]);

  // A message was just sent: its empty reply is last, so jump to it.
  const justSent = last?.role === "assistant" && last.streaming === true && last.content === "";
  useLayoutEffect(() => {
    if (!justSent) return;
    setFollow(true);
    toBottom(false);
  }, [justSent, toBottom]);

  // Opening the sheet over an existing conversation glides down to its end.
  const hasMessages = messages.length > 0;
  useEffect(() => {
    if (!isOpen || streaming || !hasMessages) return;
    setFollow(true);
    let frame = 0;
    const tick = () => {
      const element = scroller.current;
      if (!element) return;
      const distance = distanceToBottom(element);
      if (distance <= 0.5 || reduced) {
        element.scrollTop = element.scrollHeight;
        return;
      }
      element.scrollTop += distance * FOLLOW_OPEN_STEP;
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [isOpen]);

  if (!hasMessages) return <EmptyState scopeKind={scopeKind} />;

  return (
    <div className="relative flex min-h-0 flex-1 flex-col">
      <div
        ref={setRef}
        style={fade.maskStyle}
        className="chat-scroll flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-4 py-4"
        data-chat-scroll
        onScroll={onScroll}
      >
        {messages.map((message) =>
          message.role === "tool" && message.tool ? (
            <ToolCard key={message.id} message={message as ChatMessage & { tool: ToolRecord }} onApprove={onApprove} />
          ) : message.role === "question" && message.question ? (
            <QuestionCard key={message.id} message={message as ChatMessage & { question: QuestionRecord }} onAnswer={onAnswer} />
          ) : (
            <MessageBubble key={message.id} message={message} />
          ),
        )}
      </div>
      {!following && (
        <button
          type="button"
          aria-label={t("agent.scrollToBottom", "Scroll to latest")}
          className={cn(
            "chat-msg-in absolute bottom-3 left-1/2 grid size-8 -translate-x-1/2 place-items-center rounded-full border border-border bg-card shadow",
          )}
          onClick={() => {
            setFollow(true);
            toBottom(true);
          }}
        >
          <ArrowDown className="size-4" aria-hidden="true" />
        </button>
      )}
    </div>
  );
}
