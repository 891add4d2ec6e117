import type { HTMLAttributes } from "react";
import { cn } from "../lib/cn";

const KEY_CAP =
  "pointer-events-none inline-flex h-5 min-w-5 items-center justify-center rounded bg-muted px-1 font-sans text-[11px] font-medium text-muted-foreground select-none";

/**
 * An inline key cap. The header shows one on the first screen: without a `className` its classes
 * are used as written rather than merged, since the merger builds its tables on its first call
 * and the first paint should not wait for that.
 */
export function Kbd({ className, ...props }: HTMLAttributes<HTMLElement>) {
  return <kbd {...props} className={className ? cn(KEY_CAP, className) : KEY_CAP} />;
}
