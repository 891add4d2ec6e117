import { useNavigate } from "@tanstack/react-router";
import { useCallback, useRef, type MouseEvent, type PointerEvent } from "react";
import { isClick } from "../dnd/click";

/**
 * Press and click handlers of a card: a click opens the issue page unless the pointer travelled
 * more than 5 pixels since the press (a drag needs more than that to start, so a drag never opens).
 */
export function useCardClick(projectPath: string, id: string) {
  const navigate = useNavigate();
  const pressedAt = useRef<{ x: number; y: number } | null>(null);

  const onPointerDownCapture = useCallback((event: PointerEvent) => {
    pressedAt.current = { x: event.clientX, y: event.clientY };
  }, []);

  const onClick = useCallback(
    (event: MouseEvent) => {
      const start = pressedAt.current;
      pressedAt.current = null;
      if (!isClick(start, { x: event.clientX, y: event.clientY })) return;
      void navigate({ to: "/issue", search: { path: projectPath, id } });
    },
    [navigate, projectPath, id],
  );

  return { onPointerDownCapture, onClick };
}
