import { QueryClientProvider } from "@tanstack/react-query";
import type { Editor } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { onDemand } from "../../../lib/on-demand";
import { createQueryClient } from "../../../lib/query-client";
import { deferred, WithEnglish } from "../../../test-utils";
import { INITIAL_AGENT_STATE } from "../agent-reducer";
import { Composer, type ComposerSession } from "./composer";
import type { ComposerEditorCode } from "./composer-editor-code";
import { typedAheadOf, typedAheadText, type TypedAhead } from "./typed-ahead";

type EditorElement = HTMLElement & { editor?: Editor };

/** A composer whose editor's code arrives only when the test lets it (and whose first fetch may fail). */
function renderHeldBack({ active = true, input = "", firstFetchFails = false } = {}) {
  const gate = deferred<void>();
  let fetches = 0;
  const code: ComposerEditorCode = onDemand(() =>
    fetches++ === 0 && firstFetchFails
      ? Promise.reject(new Error("offline"))
      : gate.promise.then(() => import("./composer-editor")),
  );
  const ask = vi.fn(async () => {});
  const close = vi.fn();
  const setInput = vi.fn();
  function Host() {
    const [text, setText] = useState(input);
    const session: ComposerSession = {
      state: INITIAL_AGENT_STATE,
      scopeKind: "project",
      input: text,
      setInput: (next) => {
        setInput(next);
        setText(next);
      },
      ask,
      stop: () => {},
      close,
      autoApproveCards: false,
      setAutoApproveCards: () => {},
    };
    return (
      <>
        <Composer session={session} active={active} projectPath="/dev/alpha" editorCode={code} />
        <input aria-label="elsewhere" />
      </>
    );
  }
  render(
    <QueryClientProvider client={createQueryClient()}>
      <WithEnglish>
        <Host />
      </WithEnglish>
    </QueryClientProvider>,
  );
  const field = () => screen.getByRole("textbox", { name: "Ask about this project…" }) as EditorElement;
  const arrive = async (): Promise<Editor> => {
    await act(async () => gate.resolve());
    await waitFor(() => expect(field().editor).toBeDefined());
    return field().editor!;
  };
  return { ask, close, setInput, field, arrive, fetches: () => fetches };
}

const keyDown = (target: HTMLElement, key: string, init: KeyboardEventInit = {}) =>
  act(() => void fireEvent.keyDown(target, { key, ...init }));

const atEnd = (editor: Editor) =>
  editor.state.selection.empty && editor.state.selection.to === TextSelection.atEnd(editor.state.doc).to;

describe("keys typed before the composer's editor arrives", () => {
  it("are kept in order, shown meanwhile, and handed to the editor with the caret at the end", async () => {
    const { field, arrive, setInput, ask } = renderHeldBack({ input: "Why" });
    const standIn = field();
    expect(standIn.editor).toBeUndefined();
    expect(document.activeElement).toBe(standIn);
    for (const key of [" ", "i", "s", "x"]) keyDown(standIn, key);
    keyDown(standIn, "Backspace");
    keyDown(standIn, "Enter", { shiftKey: true });
    for (const key of ["i", "t", "?"]) keyDown(standIn, key);
    expect(standIn).toHaveTextContent("Why isit?");
    expect(standIn.querySelectorAll("br")).toHaveLength(1);

    const editor = await arrive();
    expect(field()).not.toBe(standIn);
    expect(setInput).toHaveBeenLastCalledWith("Why is\nit?");
    expect(field()).toHaveFocus();
    expect(atEnd(editor)).toBe(true);
    expect(ask).not.toHaveBeenCalled();
    // Typing on goes on at the end.
    act(() => void editor.commands.insertContent("!"));
    expect(setInput).toHaveBeenLastCalledWith("Why is\nit?!");
  });

  it("an Enter among them sends once the editor is there, and what follows it stays", async () => {
    const { field, arrive, ask } = renderHeldBack();
    const standIn = field();
    for (const key of [..."hello there"]) keyDown(standIn, key);
    keyDown(standIn, "Enter");
    keyDown(standIn, "n");
    expect(standIn).toHaveTextContent("hello theren");
    const editor = await arrive();
    expect(ask).toHaveBeenCalledTimes(1);
    expect(ask).toHaveBeenCalledWith("hello there", [{ type: "text", value: "hello there" }]);
    expect(editor.getText()).toBe("n");
  });

  it("Escape on the stand-in closes the sheet and is taken by no other layer", () => {
    const { field, close } = renderHeldBack();
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    act(() => void field().dispatchEvent(escape));
    expect(escape.defaultPrevented).toBe(true);
    expect(close).toHaveBeenCalledTimes(1);
  });

  it("leave the focus where the user moved it meanwhile", async () => {
    const { field, arrive, setInput } = renderHeldBack();
    keyDown(field(), "a");
    const elsewhere = screen.getByRole("textbox", { name: "elsewhere" });
    act(() => elsewhere.focus());
    const editor = await arrive();
    expect(elsewhere).toHaveFocus();
    expect(setInput).toHaveBeenLastCalledWith("a");
    expect(atEnd(editor)).toBe(true);
  });

  it("the editor's code is asked for when the field is focused, before the chat ever opened", async () => {
    const { field, arrive } = renderHeldBack({ active: false });
    expect(document.activeElement).not.toBe(field());
    act(() => field().focus());
    keyDown(field(), "q");
    const editor = await arrive();
    expect(editor.getText()).toBe("q");
  });
});

describe("the editor's code", () => {
  it("is asked for again after a failed fetch when the field next takes the focus, the keys kept meanwhile", async () => {
    const failed = vi.spyOn(console, "error").mockImplementation(() => {});
    const { field, arrive, fetches, setInput } = renderHeldBack({ firstFetchFails: true });
    await waitFor(() => expect(failed).toHaveBeenCalledWith("loading a part of the chat failed", expect.any(Error)));
    keyDown(field(), "k");
    act(() => screen.getByRole("textbox", { name: "elsewhere" }).focus());
    act(() => field().focus());
    expect(fetches()).toBe(2);
    const editor = await arrive();
    expect(editor.getText()).toBe("k");
    expect(setInput).toHaveBeenLastCalledWith("k");
  });
});

describe("typedAheadOf", () => {
  const press = (key: string, init: Partial<KeyboardEvent> = {}) =>
    typedAheadOf({ key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, isComposing: false, ...init });
  it.each<[string, Partial<KeyboardEvent>, TypedAhead | null]>([
    ["a", {}, { kind: "text", text: "a" }],
    [" ", {}, { kind: "text", text: " " }],
    ["#", { shiftKey: true }, { kind: "text", text: "#" }],
    ["é", { altKey: true }, { kind: "text", text: "é" }],
    ["😀", {}, { kind: "text", text: "😀" }],
    ["Enter", {}, { kind: "key", key: "Enter", shiftKey: false }],
    ["Enter", { shiftKey: true }, { kind: "key", key: "Enter", shiftKey: true }],
    ["Backspace", {}, { kind: "key", key: "Backspace", shiftKey: false }],
    ["j", { metaKey: true }, null],
    ["v", { ctrlKey: true }, null],
    ["a", { isComposing: true }, null],
    ["Tab", {}, null],
    ["Escape", {}, null],
    ["ArrowLeft", {}, null],
    ["Shift", { shiftKey: true }, null],
  ])("%j %j gives %j", (key, init, expected) => {
    expect(press(key, init)).toEqual(expected);
  });
});

describe("typedAheadText", () => {
  const text = (value: string): TypedAhead => ({ kind: "text", text: value });
  const key = (name: "Enter" | "Backspace", shiftKey = false): TypedAhead => ({ kind: "key", key: name, shiftKey });
  it.each<[string, TypedAhead[], string]>([
    ["", [text("a"), text("b")], "ab"],
    ["x", [key("Backspace"), key("Backspace"), text("y")], "y"],
    ["a😀", [key("Backspace")], "a"],
    ["one", [key("Enter", true), { kind: "paste", text: "two" }], "one\ntwo"],
    ["kept", [key("Enter")], "kept"],
  ])("%j with %j reads %j", (start, keys, expected) => {
    expect(typedAheadText(start, keys)).toBe(expected);
  });
});
