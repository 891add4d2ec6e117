// The chat's two switches: temporary mode (nothing is stored while it is on) and the automatic
// approval of board tools. Each is kept in a reference too, for handlers made before a change.
import { useCallback, useRef, useState, type MutableRefObject } from "react";

export interface ChatModes {
  ephemeral: boolean;
  ephemeralRef: MutableRefObject<boolean>;
  setTemporary: (on: boolean) => void;
  autoApproveCards: boolean;
  autoApproveRef: MutableRefObject<boolean>;
  setAutoApproveCards: (on: boolean) => void;
}

export function useChatModes(): ChatModes {
  const [ephemeral, setEphemeral] = useState(false);
  const ephemeralRef = useRef(false);
  const [autoApproveCards, setAutoApprove] = useState(false);
  const autoApproveRef = useRef(false);
  const setTemporary = useCallback((on: boolean) => {
    ephemeralRef.current = on;
    setEphemeral(on);
  }, []);
  const setAutoApproveCards = useCallback((on: boolean) => {
    autoApproveRef.current = on;
    setAutoApprove(on);
  }, []);
  return { ephemeral, ephemeralRef, setTemporary, autoApproveCards, autoApproveRef, setAutoApproveCards };
}
