// A question of the agent: its options as buttons and a field for an answer of the user's own.
import { Check, ListChecks, SendHorizontal, X } from "lucide-react";
import { useState, type KeyboardEvent } from "react";
import { cn } from "../../../lib/cn";
import { useT } from "../../../lib/translate";
import type { ChatMessage, QuestionRecord } from "../types";

interface QuestionCardProps {
  message: ChatMessage & { question: QuestionRecord };
  onAnswer: (id: string, answers: string[]) => void;
}

function PendingQuestion({ message, onAnswer }: QuestionCardProps) {
  const t = useT();
  const { question } = message;
  const [chosen, setChosen] = useState<string[]>([]);
  const [text, setText] = useState("");
  const typed = text.trim();
  const answer = (answers: string[]) => onAnswer(message.id, answers);

  const submitMultiple = () => {
    if (chosen.length === 0 && typed === "") return;
    answer(typed === "" ? chosen : [...chosen, typed]);
  };
  const submitText = () => {
    if (question.multiSelect) submitMultiple();
    else if (typed !== "") answer([typed]);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter" || event.nativeEvent.isComposing) return;
    event.preventDefault();
    submitText();
  };
  const toggle = (label: string) =>
    setChosen((current) => (current.includes(label) ? current.filter((item) => item !== label) : [...current, label]));

  const title = question.header ?? t("agent.question.title", "Claude is asking");
  return (
    <div
      role="group"
      aria-label={title}
      className="chat-msg-in max-w-[92%] self-start rounded-app border border-primary/40 bg-primary/5 p-3 text-sm"
    >
      <div className="mb-1.5 flex items-center gap-2 font-medium">
        <ListChecks className="size-4 shrink-0 text-primary" aria-hidden="true" />
        {title}
      </div>
      <p className="mb-2 whitespace-pre-wrap">{question.question}</p>
      <div className="flex flex-col gap-1.5">
        {question.options.map((option) => {
          const on = chosen.includes(option.label);
          return (
            <button
              key={option.label}
              type="button"
              role={question.multiSelect ? "checkbox" : undefined}
              aria-checked={question.multiSelect ? on : undefined}
              className={cn(
                "flex items-start gap-2 rounded-md border border-border bg-card px-2.5 py-1.5 text-left hover:bg-accent",
                on && "border-primary",
              )}
              onClick={() => (question.multiSelect ? toggle(option.label) : answer([option.label]))}
            >
              {question.multiSelect && (
                <span
                  className={cn(
                    "mt-0.5 grid size-3.5 shrink-0 place-items-center rounded border border-border",
                    on && "bg-primary text-primary-foreground",
                  )}
                >
                  {on && <Check className="size-3" aria-hidden="true" />}
                </span>
              )}
              <span>
                <span className="font-medium">{option.label}</span>
                {option.description && <span className="block text-xs text-muted-foreground">{option.description}</span>}
              </span>
            </button>
          );
        })}
      </div>
      <div className="mt-2 flex items-center gap-1.5">
        <input
          type="text"
          value={text}
          placeholder={t("agent.question.customPlaceholder", "Or type your own answer…")}
          className="min-w-0 flex-1 rounded-md border border-border bg-background px-2 py-1 text-sm outline-none focus:border-primary"
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
        />
        {!question.multiSelect && (
          <button
            type="button"
            aria-label={t("agent.question.submit", "Send")}
            disabled={typed === ""}
            className="rounded-md p-1.5 text-primary disabled:opacity-40"
            onClick={submitText}
          >
            <SendHorizontal className="size-4" aria-hidden="true" />
          </button>
        )}
      </div>
      {question.multiSelect && (
        <div className="mt-2 flex justify-end">
          <button
            type="button"
            disabled={chosen.length === 0 && typed === ""}
            className="rounded-md bg-primary px-3 py-1 text-xs font-medium text-primary-foreground disabled:opacity-40"
            onClick={submitMultiple}
          >
            {t("agent.question.submit", "Send")}
          </button>
        </div>
      )}
    </div>
  );
}

export function QuestionCard({ message, onAnswer }: QuestionCardProps) {
  const t = useT();
  const { question } = message;
  if (question.status === "answered") {
    const answers = question.answers ?? [];
    return (
      <div className="chat-msg-in inline-flex max-w-[92%] items-center gap-1.5 self-start rounded-full border border-border bg-card px-2.5 py-1 text-xs">
        <Check className="size-3.5 shrink-0 text-green-600" aria-hidden="true" />
        <span className="text-muted-foreground">{t("agent.question.answered", "You chose:")}</span>
        <span className="font-medium">{answers.length > 0 ? answers.join(", ") : "—"}</span>
      </div>
    );
  }
  if (question.status === "cancelled") {
    return (
      <div className="chat-msg-in inline-flex items-center gap-1.5 self-start rounded-full border border-border px-2.5 py-1 text-xs text-muted-foreground">
        <X className="size-3.5 shrink-0" aria-hidden="true" />
        {t("agent.question.cancelled", "Question cancelled")}
      </div>
    );
  }
  return <PendingQuestion message={message} onAnswer={onAnswer} />;
}
