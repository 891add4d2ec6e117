import type { HTMLAttributes } from "react";
import { withCallerClasses } from "../lib/cn";

const KEY_CAP =
  "pointer-events-none inline-flex h-5 min-w-5 items-center justify-center rounded bg-muted px-1 font-sans text-[11px] font-medium text-muted-foreground select-none";

/** An inline key cap. */
export function Kbd({ className, ...props }: HTMLAttributes<HTMLElement>) {
  return <kbd {...props} className={withCallerClasses(KEY_CAP, className)} />;
}
