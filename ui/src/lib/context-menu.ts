// The web view's own context menu is only useful where text can be edited or is selected.

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest("input, textarea")) return true;
  const editable = target.closest("[contenteditable]");
  return editable !== null && editable.getAttribute("contenteditable") !== "false";
}

export function shouldShowNativeContextMenu(target: EventTarget | null, selection: string): boolean {
  return isEditable(target) || selection.length > 0;
}

export function installContextMenuPolicy(doc: Document): () => void {
  const onContextMenu = (event: MouseEvent) => {
    const selection = doc.defaultView?.getSelection()?.toString() ?? "";
    if (!shouldShowNativeContextMenu(event.target, selection)) event.preventDefault();
  };
  doc.addEventListener("contextmenu", onContextMenu);
  return () => doc.removeEventListener("contextmenu", onContextMenu);
}
