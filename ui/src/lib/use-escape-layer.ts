import { useEffect, useRef } from "react";
import { pushEscapeLayer } from "./escape-stack";

/** While `active`, the caller is a layer that Escape closes when it lies on top. */
export function useEscapeLayer(active: boolean, onEscape: (event: KeyboardEvent) => void): void {
  const handler = useRef(onEscape);
  handler.current = onEscape;
  useEffect(() => {
    if (!active) return;
    return pushEscapeLayer((event) => handler.current(event));
  }, [active]);
}
