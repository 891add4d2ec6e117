import { useEffect, useRef } from "react";
import { pushEscapeLayer, type EscapeLayerOptions } from "./escape-stack";

/** While `active`, the caller is a layer that Escape closes when it lies on top (or always, passing through). */
export function useEscapeLayer(
  active: boolean,
  onEscape: (event: KeyboardEvent) => void,
  { passThrough = false }: EscapeLayerOptions = {},
): void {
  const handler = useRef(onEscape);
  handler.current = onEscape;
  useEffect(() => {
    if (!active) return;
    return pushEscapeLayer((event) => handler.current(event), { passThrough });
  }, [active, passThrough]);
}
