import { useNavigate } from "@tanstack/react-router";
import { useCallback, useRef, type KeyboardEvent, type MouseEvent, type PointerEvent } from "react";
import { isClick, isOpenKey } from "../dnd/click";

/**
 * Press, click and key handlers of a card: a click opens the issue page unless the pointer
 * travelled more than 5 pixels since the press (a drag needs more than that to start, so a drag
 * never opens); Enter or Space on the focused card opens it as a click does.
 */
export function useCardClick(projectPath: string, id: string) {
  const navigate = useNavigate();
  const pressedAt = useRef<{ x: number; y: number } | null>(null);

  const onPointerDownCapture = useCallback((event: PointerEvent) => {
    pressedAt.current = { x: event.clientX, y: event.clientY };
  }, []);

  const open = useCallback(() => {
    void navigate({ to: "/issue", search: { path: projectPath, id } });
  }, [navigate, projectPath, id]);

  const onClick = useCallback(
    (event: MouseEvent) => {
      const start = pressedAt.current;
      pressedAt.current = null;
      if (isClick(start, { x: event.clientX, y: event.clientY })) open();
    },
    [open],
  );

  const onKeyDown = useCallback(
    (event: KeyboardEvent) => {
      // Keys on a button inside the card (a blocker chip) belong to that button.
      if (event.target !== event.currentTarget || !isOpenKey(event.key)) return;
      event.preventDefault();
      open();
    },
    [open],
  );

  return { onPointerDownCapture, onClick, onKeyDown };
}
