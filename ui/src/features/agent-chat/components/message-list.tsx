// The conversation: messages by role, following the newest content while the user has not
// scrolled away from it. A long conversation is windowed: only the messages in and near the view
// are drawn, each measured once drawn, so a chat of thousands of messages costs what a short one
// does.
import { useVirtualizer } from "@tanstack/react-virtual";
import { ArrowDown, Sparkles } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { cn } from "../../../lib/cn";
import { usePrefersReducedMotion } from "../../../lib/media-query";
import { useScrollEdgeMask } from "../../../lib/scroll-edge";
import { useT } from "../../../lib/translate";
import type { ChatMessage, QuestionRecord, ToolRecord } from "../types";
import { loadChatMarkdown, MessageBubble } from "./message-bubble";
import { QuestionCard } from "./question-card";
import { ToolCard } from "./tool-card";

export const FOLLOW_STREAM_STEP = 0.14;
export const FOLLOW_OPEN_STEP = 0.2;
const SCROLLING_CLASS_MS = 850;
/** Conversations longer than this are windowed. */
export const WINDOWED_ABOVE = 40;
const MESSAGE_GAP_PX = 12;
const LIST_PADDING_PX = 16;
const OVERSCAN = 6;
/** How long after the user's last wheel, touch or key a scroll upwards counts as theirs. */
const USER_SCROLL_MS = 1000;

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

/**
 * A first guess of a message's drawn height, until it is measured: close enough that the scroll
 * bar does not jump much as the messages near the view are drawn.
 */
const estimates = new WeakMap<ChatMessage, number>();

export function estimateMessageHeight(message: ChatMessage): number {
  const known = estimates.get(message);
  if (known !== undefined) return known;
  const estimate = guessHeight(message);
  estimates.set(message, estimate);
  return estimate;
}

function guessHeight(message: ChatMessage): number {
  if (message.role === "tool") return message.tool?.status === "pending" ? 220 : 28;
  if (message.role === "question") return message.question?.status === "pending" ? 200 : 28;
  const lines = message.content.split("\n").reduce((sum, line) => sum + Math.max(1, Math.ceil(line.length / 60)), 0);
  return Math.min(4000, 16 + lines * 22 + (message.role === "user" ? 24 : 20));
}

function renderMessage(
  message: ChatMessage,
  onApprove: MessageListProps["onApprove"],
  onAnswer: MessageListProps["onAnswer"],
): ReactNode {
  if (message.role === "tool" && message.tool) {
    return <ToolCard message={message as ChatMessage & { tool: ToolRecord }} onApprove={onApprove} />;
  }
  if (message.role === "question" && message.question) {
    return <QuestionCard message={message as ChatMessage & { question: QuestionRecord }} onAnswer={onAnswer} />;
  }
  return <MessageBubble message={message} />;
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
          ? t(
              "agent.empty.body.issue",
              "Discuss the issue, sharpen its description or acceptance criteria, or refine its priority.",
            )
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
  const userInputAt = useRef(Number.NEGATIVE_INFINITY);
  // When the user last answered a question or decided on a card: the reply to it is followed, and
  // the list's own moves that the answer causes (the card shrinking to a pill) are not theirs.
  const ownActionAt = useRef(Number.NEGATIVE_INFINITY);
  const jumpAfterAction = useRef(false);
  const pointerDown = useRef(false);
  const gliding = useRef(false);
  const scrollingTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const streaming = messages.some((message) => message.streaming === true);
  const last = messages[messages.length - 1];
  const windowed = messages.length > WINDOWED_ABOVE;
  // A windowed list draws a message again each time it scrolls back into view: only a message
  // that arrived while the list was shown, drawn for the first time, plays the entry animation.
  const countAtMount = useRef(messages.length);
  const drawnIds = useRef(new Set<string>());

  // Stable callbacks: a delta changes only the last message, and the positions of the others need
  // no recomputing for it. Another first or last message (another conversation, a message added
  // or replaced at the end) computes them afresh.
  const messagesRef = useRef(messages);
  messagesRef.current = messages;
  const edges = `${messages[0]?.id}\u0000${messages[messages.length - 1]?.id}`;
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const estimateSize = useCallback((index: number) => estimateMessageHeight(messagesRef.current[index]!), [edges]);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const getItemKey = useCallback((index: number) => messagesRef.current[index]?.id ?? index, [edges]);
  const virtualizer = useVirtualizer({
    count: messages.length,
    getScrollElement: () => scroller.current,
    estimateSize,
    getItemKey,
    gap: MESSAGE_GAP_PX,
    paddingStart: LIST_PADDING_PX,
    paddingEnd: LIST_PADDING_PX,
    overscan: OVERSCAN,
    enabled: windowed,
    // Scrolling redraws in the next render, not synchronously inside each scroll event.
    useFlushSync: false,
  });
  const totalSize = windowed ? virtualizer.getTotalSize() : 0;

  // Noted in the capture phase, before the input's own handlers (an answer, say) run.
  const noteUserInput = () => {
    userInputAt.current = performance.now();
  };
  const onScroll = () => {
    const element = scroller.current;
    if (!element) return;
    // Only the user scrolls away: the list's own moves (drawing and measuring the messages that
    // come into view, content getting shorter) never stop the following, nor does the input that
    // answered a prompt.
    const recentInput = userInputAt.current > ownActionAt.current && performance.now() - userInputAt.current < USER_SCROLL_MS;
    const byUser = pointerDown.current || recentInput;
    if (byUser && element.scrollTop < lastTop.current - 2) setFollow(false);
    if (distanceToBottom(element) < 8) setFollow(true);
    lastTop.current = element.scrollTop;
    element.classList.add("is-scrolling");
    if (scrollingTimer.current !== null) clearTimeout(scrollingTimer.current);
    scrollingTimer.current = setTimeout(() => element.classList.remove("is-scrolling"), SCROLLING_CLASS_MS);
  };
  useEffect(() => () => void (scrollingTimer.current !== null && clearTimeout(scrollingTimer.current)), []);
  useEffect(() => {
    const up = () => {
      pointerDown.current = false;
    };
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", up);
    return () => {
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", up);
    };
  }, []);

  const toBottom = useCallback(
    (smooth: boolean) => {
      const element = scroller.current;
      if (!element) return;
      if (smooth && !reduced && typeof element.scrollTo === "function")
        element.scrollTo({ top: element.scrollHeight, behavior: "smooth" });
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

  const followOwnAction = useCallback(() => {
    ownActionAt.current = performance.now();
    pointerDown.current = false;
    jumpAfterAction.current = true;
    setFollow(true);
  }, []);
  const onAnswerFollowing = useCallback(
    (id: string, answers: string[]) => {
      followOwnAction();
      onAnswer(id, answers);
    },
    [onAnswer, followOwnAction],
  );
  const onApproveFollowing = useCallback(
    (id: string, allow: boolean) => {
      followOwnAction();
      onApprove(id, allow);
    },
    [onApprove, followOwnAction],
  );
  // The answered prompt is drawn anew (smaller): the end stays in view for the reply that follows.
  useLayoutEffect(() => {
    if (!jumpAfterAction.current) return;
    jumpAfterAction.current = false;
    if (followingRef.current) toBottom(false);
  }, [messages, toBottom]);

  // A message was just sent: its empty reply is last, so jump to it.
  const justSent = last?.role === "assistant" && last.streaming === true && last.content === "";
  useLayoutEffect(() => {
    if (!justSent) return;
    setFollow(true);
    toBottom(false);
  }, [justSent, toBottom]);

  // The list starts out following: a conversation shown for the first time sits at its end.
  const hasMessages = messages.length > 0;
  useLayoutEffect(() => {
    if (hasMessages && followingRef.current) toBottom(false);
  }, [hasMessages, toBottom]);

  // From the first message on, the replies' Markdown view is fetched (a failure shows them as
  // plain text and is reported where they are drawn).
  useEffect(() => {
    if (hasMessages) loadChatMarkdown().catch(() => {});
  }, [hasMessages]);

  // Messages drawn for the first time get their real height: while following and nothing
  // streams or glides, the end stays in view.
  useLayoutEffect(() => {
    if (!windowed || streaming || gliding.current || !followingRef.current) return;
    const element = scroller.current;
    if (element && distanceToBottom(element) > 0.5) element.scrollTop = element.scrollHeight;
  }, [windowed, totalSize, streaming]);

  // A reply keeps growing after its last event while the rest of its text is revealed, and a
  // card or a question changes size when it is decided: while following, the end stays in view.
  const content = useRef<HTMLDivElement | null>(null);
  const streamingRef = useRef(streaming);
  streamingRef.current = streaming;
  useEffect(() => {
    const inner = content.current;
    if (!inner || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const element = scroller.current;
      // While text streams the frames ease down by themselves; an opening sheet glides.
      if (!element || !followingRef.current || streamingRef.current || gliding.current) return;
      if (distanceToBottom(element) > 0.5) element.scrollTop = element.scrollHeight;
    });
    observer.observe(inner);
    return () => observer.disconnect();
  }, [hasMessages]);

  // Opening the sheet over an existing conversation glides down to its end.
  useEffect(() => {
    if (!isOpen || streaming || !hasMessages) return;
    setFollow(true);
    let frame = 0;
    gliding.current = true;
    const tick = () => {
      const element = scroller.current;
      if (!element) {
        gliding.current = false;
        return;
      }
      const distance = distanceToBottom(element);
      if (distance <= 0.5 || reduced) {
        element.scrollTop = element.scrollHeight;
        gliding.current = false;
        return;
      }
      element.scrollTop += distance * FOLLOW_OPEN_STEP;
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => {
      cancelAnimationFrame(frame);
      gliding.current = false;
    };
    // The glide starts when the sheet opens, from the list as it is then; a delta or a change of
    // motion setting while it runs must not start it again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isOpen]);

  useEffect(() => {
    for (const item of windowed ? virtualizer.getVirtualItems() : []) {
      const message = messages[item.index];
      if (message) drawnIds.current.add(message.id);
    }
  });

  if (!hasMessages) return <EmptyState scopeKind={scopeKind} />;

  const items = windowed ? virtualizer.getVirtualItems() : null;
  const rows = items ?? messages.map((message, index) => ({ index, key: message.id }));
  return (
    <div className="relative flex min-h-0 flex-1 flex-col">
      <div
        ref={setRef}
        style={fade.maskStyle}
        className="chat-scroll min-h-0 flex-1 overflow-y-auto px-4"
        data-chat-scroll
        data-windowed={windowed || undefined}
        onScroll={onScroll}
        onWheelCapture={noteUserInput}
        onTouchMoveCapture={noteUserInput}
        onKeyDownCapture={noteUserInput}
        onPointerDownCapture={() => {
          noteUserInput();
          pointerDown.current = true;
        }}
      >
        <div
          ref={content}
          className={cn("relative w-full", !windowed && "py-4")}
          style={windowed ? { height: totalSize } : undefined}
        >
          <div
            className="flex w-full flex-col gap-3"
            style={
              windowed
                ? { position: "absolute", top: 0, left: 0, transform: `translateY(${items![0]?.start ?? 0}px)` }
                : undefined
            }
          >
            {rows.map((row) => {
              const message = messages[row.index]!;
              const enters = !windowed || (row.index >= countAtMount.current && !drawnIds.current.has(message.id));
              return (
                <div
                  key={row.key}
                  data-index={row.index}
                  data-message-id={message.id}
                  ref={windowed ? virtualizer.measureElement : undefined}
                  className={cn("flex w-full flex-col", !enters && "[&_.chat-msg-in]:[animation:none]")}
                >
                  {renderMessage(message, onApproveFollowing, onAnswerFollowing)}
                </div>
              );
            })}
          </div>
        </div>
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
