import { CircleCheck, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { shortId } from "../../../lib/short-id";
import { useT } from "../../../lib/translate";
import { useEscapeLayer } from "../../../lib/use-escape-layer";
import type { Issue } from "../../../lib/types";

interface Request {
  issue: Issue;
  resolve: (reason: string | null) => void;
}

const TITLE_ID = "close-reason-title";

function CloseReasonDialog({ issue, onAnswer }: { issue: Issue; onAnswer: (reason: string | null) => void }) {
  const t = useT();
  const [text, setText] = useState("");
  const area = useRef<HTMLTextAreaElement | null>(null);

  useEffect(() => {
    area.current?.focus();
  }, []);
  // Escape cancels only when no layer (the palette) lies above the dialog.
  useEscapeLayer(true, () => onAnswer(null));

  const confirm = () => onAnswer(text.trim());

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-4" onClick={() => onAnswer(null)}>
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={TITLE_ID}
        className="w-full max-w-[28rem] rounded-app border border-border bg-card p-5 text-card-foreground shadow-xl"
        onClick={(event) => event.stopPropagation()}
      >
        <div className="mb-2 flex items-center gap-2">
          <h2 id={TITLE_ID} className="flex-1 text-base font-bold">
            {t("closeReason.title", "Close issue")}
          </h2>
          <button
            type="button"
            data-no-drag
            title={t("closeReason.cancel", "Cancel")}
            aria-label={t("closeReason.cancel", "Cancel")}
            className="rounded p-1 text-muted-foreground hover:bg-muted hover:text-foreground"
            onClick={() => onAnswer(null)}
          >
            <X className="size-4" aria-hidden="true" />
          </button>
        </div>
        <p className="mb-3 text-sm text-muted-foreground">
          {t("closeReason.prompt", "Why is {id} done? This is recorded as the close reason.", {
            id: `#${shortId(issue.id)}`,
          })}
        </p>
        <textarea
          ref={area}
          rows={4}
          value={text}
          placeholder={t("closeReason.placeholder", "e.g. Fixed in #123, won't fix, duplicate of …")}
          className="mb-4 w-full resize-none rounded-lg border border-border bg-background p-2 text-sm outline-none focus:border-primary"
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && (event.metaKey || event.ctrlKey)) {
              event.preventDefault();
              confirm();
            }
          }}
        />
        <div className="flex justify-end gap-2">
          <button
            type="button"
            data-no-drag
            className="rounded-lg border border-border px-3 py-1.5 text-sm hover:bg-muted"
            onClick={() => onAnswer(null)}
          >
            {t("closeReason.cancel", "Cancel")}
          </button>
          <button
            type="button"
            data-no-drag
            className="inline-flex items-center gap-1.5 rounded-lg bg-primary px-3 py-1.5 text-sm font-medium text-primary-foreground hover:bg-primary-hover"
            onClick={confirm}
          >
            <CircleCheck className="size-4" aria-hidden="true" />
            {t("closeReason.confirm", "Close issue")}
          </button>
        </div>
      </div>
    </div>
  );
}

/**
 * Asks for a close reason, one request at a time: `confirmClose` resolves to the trimmed text
 * (possibly empty) or to null when cancelled. The page renders `dialog`.
 */
export function useCloseReason(): { confirmClose: (issue: Issue) => Promise<string | null>; dialog: ReactNode } {
  const [request, setRequest] = useState<Request | null>(null);
  const open = useRef<Request | null>(null);

  const confirmClose = useCallback(
    (issue: Issue) =>
      new Promise<string | null>((resolve) => {
        open.current?.resolve(null); // a newer request replaces an unanswered one
        const next = { issue, resolve };
        open.current = next;
        setRequest(next);
      }),
    [],
  );

  const answer = useCallback((reason: string | null) => {
    const current = open.current;
    open.current = null;
    setRequest(null);
    current?.resolve(reason);
  }, []);

  const dialog = request ? <CloseReasonDialog key={request.issue.id} issue={request.issue} onAnswer={answer} /> : null;
  return { confirmClose, dialog };
}
