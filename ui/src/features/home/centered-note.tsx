import type { ReactNode } from "react";

/** A line of small muted text centred in the page's free space. */
export function CenteredNote({ children }: { children: ReactNode }) {
  return (
    <div className="flex flex-1 items-center justify-center px-6 py-16 text-center text-sm text-muted-foreground">
      <p>{children}</p>
    </div>
  );
}
