import { Check, Copy } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { cn } from "../lib/cn";
import { copyText } from "../lib/copy";
import { useT } from "../lib/translate";

export const COPY_FEEDBACK_MS = 1200;

interface CopyButtonProps {
  getText: () => string;
  className?: string;
  label?: string;
}

export function CopyButton({ getText, className, label }: CopyButtonProps) {
  const t = useT();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const copy = async () => {
    if (!(await copyText(getText()))) return;
    setCopied(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPY_FEEDBACK_MS);
  };

  const plainLabel = label ?? t("copy.aria", "Copy");
  return (
    <button
      type="button"
      onClick={copy}
      title={plainLabel}
      aria-label={copied ? t("copy.copied", "Copied") : plainLabel}
      data-no-drag
      className={cn(
        "group/copy flex size-6 items-center justify-center rounded-md border border-border bg-background/80 backdrop-blur",
        className,
      )}
    >
      {copied ? (
        <Check className="size-3.5 text-primary" aria-hidden="true" />
      ) : (
        <Copy className="size-3.5 text-muted-foreground group-hover/copy:text-foreground" aria-hidden="true" />
      )}
    </button>
  );
}
