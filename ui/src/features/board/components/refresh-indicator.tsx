import { RefreshCw } from "lucide-react";
import { cn } from "../../../lib/cn";

/** A refresh icon that spins while loading and fades out otherwise, keeping its place. */
export function RefreshIndicator({ loading, size = 16 }: { loading: boolean; size?: number }) {
  return (
    <RefreshCw
      aria-hidden="true"
      data-loading={loading ? "true" : "false"}
      width={size}
      height={size}
      className={cn(
        "shrink-0 text-muted-foreground transition-opacity duration-300",
        loading ? "animate-spin opacity-100" : "opacity-0",
      )}
    />
  );
}
