import { useRef, type ComponentPropsWithoutRef, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { cn } from "../lib/cn";
import { markMentions } from "../lib/markdown-mentions";
import { isInlineImage, safeUrl } from "../lib/safe-url";
import { CopyButton } from "./copy-button";
import { MentionChip } from "./mention-chip";

type Props<T extends keyof React.JSX.IntrinsicElements> = ComponentPropsWithoutRef<T> & { node?: unknown };

export function CodeBlock({ children }: { children?: ReactNode }) {
  const pre = useRef<HTMLPreElement>(null);
  return (
    <div className="group/code relative mb-3">
      <pre
        ref={pre}
        className="overflow-x-auto rounded-app border border-border bg-muted/50 p-3 text-xs [&_code]:bg-transparent [&_code]:p-0"
      >
        {children}
      </pre>
      <CopyButton
        getText={() => pre.current?.textContent ?? ""}
        className="absolute top-2 right-2 opacity-0 transition-opacity group-hover/code:opacity-100 focus-visible:opacity-100"
      />
    </div>
  );
}

function textOf(children: ReactNode): string {
  if (typeof children === "string" || typeof children === "number") return String(children);
  if (Array.isArray(children)) return children.map(textOf).join("");
  return "";
}

export const markdownComponents: Components = {
  h1: ({ node: _node, className, ...props }: Props<"h1">) => (
    <h1 {...props} className={cn("mt-4 mb-2 text-base font-semibold", className)} />
  ),
  h2: ({ node: _node, className, ...props }: Props<"h2">) => (
    <h2 {...props} className={cn("mt-4 mb-1.5 text-sm font-semibold", className)} />
  ),
  h3: ({ node: _node, className, ...props }: Props<"h3">) => (
    <h3 {...props} className={cn("mt-3 mb-1 text-sm font-semibold text-muted-foreground", className)} />
  ),
  p: ({ node: _node, className, ...props }: Props<"p">) => (
    <p {...props} className={cn("mb-3 text-sm leading-relaxed", className)} />
  ),
  ul: ({ node: _node, className, ...props }: Props<"ul">) => (
    <ul {...props} className={cn("mb-3 list-disc space-y-1 pl-5 text-sm leading-relaxed", className)} />
  ),
  ol: ({ node: _node, className, ...props }: Props<"ol">) => (
    <ol {...props} className={cn("mb-3 list-decimal space-y-1 pl-5 text-sm leading-relaxed", className)} />
  ),
  li: ({ node: _node, className, ...props }: Props<"li">) => <li {...props} className={cn("pl-0.5", className)} />,
  // Links in issue texts are never followed; the target is shown as the tooltip.
  a: ({ node: _node, href, children }: Props<"a">) => (
    <span className="text-primary underline underline-offset-2" title={href ?? ""}>
      {children}
    </span>
  ),
  // Only images carried inside the text are drawn; others show their description.
  img: ({ node: _node, src, alt, title }: Props<"img">) =>
    isInlineImage(src) ? <img src={src} alt={alt ?? ""} title={title} /> : <span>{alt ?? ""}</span>,
  strong: ({ node: _node, className, ...props }: Props<"strong">) => (
    <strong {...props} className={cn("font-semibold", className)} />
  ),
  em: ({ node: _node, className, ...props }: Props<"em">) => <em {...props} className={cn("italic", className)} />,
  code: ({ node: _node, className, ...props }: Props<"code">) => (
    <code {...props} className={cn("rounded bg-muted px-1 py-0.5 font-mono text-[0.8em]", className)} />
  ),
  pre: ({ children }: Props<"pre">) => <CodeBlock>{children}</CodeBlock>,
  blockquote: ({ node: _node, className, ...props }: Props<"blockquote">) => (
    <blockquote {...props} className={cn("mb-3 border-l-2 border-border pl-3 text-sm text-muted-foreground", className)} />
  ),
  hr: ({ node: _node, className, ...props }: Props<"hr">) => <hr {...props} className={cn("my-4 border-border", className)} />,
  table: ({ node: _node, className, ...props }: Props<"table">) => (
    <div className="mb-3 overflow-x-auto">
      <table {...props} className={cn("w-full border-collapse text-sm", className)} />
    </div>
  ),
  th: ({ node: _node, className, ...props }: Props<"th">) => (
    <th {...props} className={cn("border border-border px-2 py-1 text-left font-semibold", className)} />
  ),
  td: ({ node: _node, className, ...props }: Props<"td">) => (
    <td {...props} className={cn("border border-border px-2 py-1", className)} />
  ),
};

const mentionComponents = {
  ...markdownComponents,
  mention: ({ children }: { children?: ReactNode }) => (
    <MentionChip shortId={textOf(children).replace(/^#/, "")} plainWhenUnresolved showTitle={false} />
  ),
} as Components;

const plugins = [remarkGfm];
const mentionPlugins = [markMentions];

interface MarkdownProps {
  children: string;
  className?: string;
  mentions?: boolean;
}

/** Renders an issue text or note: GitHub-flavoured Markdown, raw HTML shown as text. */
export function Markdown({ children, className, mentions = false }: MarkdownProps) {
  return (
    <div className={cn("min-w-0 [&>*:first-child]:mt-0", className)}>
      <ReactMarkdown
        remarkPlugins={plugins}
        rehypePlugins={mentions ? mentionPlugins : undefined}
        components={mentions ? mentionComponents : markdownComponents}
        urlTransform={safeUrl}
      >
        {children}
      </ReactMarkdown>
    </div>
  );
}
