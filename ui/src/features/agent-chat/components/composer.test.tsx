import { QueryClientProvider } from "@tanstack/react-query";
import type { Editor } from "@tiptap/core";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { queryKeys } from "../../../lib/api";
import { createQueryClient } from "../../../lib/query-client";
import type { AppState } from "../../../lib/types";
import { I18nProvider } from "@lingui/react";
import { compileCatalogue } from "../../../lib/i18n";
import { messages as german } from "../../../locales/de/messages";
import { englishI18n, WithEnglish } from "../../../test-utils";
import { INITIAL_AGENT_STATE, type AgentState } from "../agent-reducer";
import { Composer, type ComposerSession } from "./composer";
import { loadComposerEditor } from "./composer-editor-code";

const PROJECT = "/dev/alpha";
const appState = {
  dev_root: "/dev",
  projects: [{ name: "alpha", path: PROJECT }],
  ignored: [],
  issues: {
    [PROJECT]: {
      fetched_at: "2026-01-01T00:00:00Z",
      issues: [
        { id: "qa-7", title: "Login page crashes", status: "open", priority: 1 },
        { id: "qa-8", title: "Logout button", status: "closed", priority: 2 },
      ],
      blocked_ids: [],
      order: null,
      archived_ids: [],
    },
  },
  agent_sessions: {},
} as unknown as AppState;

interface Harness {
  ask: ReturnType<typeof vi.fn>;
  stop: ReturnType<typeof vi.fn>;
  close: ReturnType<typeof vi.fn>;
  setInput: ReturnType<typeof vi.fn>;
  setOutside: (text: string) => void;
}

function renderComposer(state: Partial<AgentState> = {}): Harness {
  const client = createQueryClient();
  client.setQueryData(queryKeys.appState, appState);
  const ask = vi.fn(async () => {});
  const stop = vi.fn();
  const close = vi.fn();
  const setInput = vi.fn();
  let setOutside: (text: string) => void = () => {};
  function Host() {
    const [input, setInputState] = useState("");
    setOutside = setInputState;
    const session: ComposerSession = {
      state: { ...INITIAL_AGENT_STATE, ...state },
      scopeKind: "project",
      input,
      setInput: (text) => {
        setInput(text);
        setInputState(text);
      },
      ask,
      stop,
      close,
      autoApproveCards: false,
      setAutoApproveCards: () => {},
    };
    return <Composer session={session} active projectPath={PROJECT} />;
  }
  render(
    <QueryClientProvider client={client}>
      <WithEnglish>
        <Host />
      </WithEnglish>
    </QueryClientProvider>,
  );
  return { ask, stop, close, setInput, setOutside: (text) => act(() => setOutside(text)) };
}

function editorDom(): HTMLElement & { editor: Editor } {
  return screen.getByRole("textbox", { name: "Ask about this project…" }) as HTMLElement & { editor: Editor };
}

function type(text: string) {
  act(() => {
    editorDom().editor.commands.insertContent(text);
  });
}

function press(key: string, init: KeyboardEventInit = {}) {
  act(() => {
    fireEvent.keyDown(editorDom(), { key, ...init });
  });
}

const picker = () => document.querySelector("[data-mention-picker]");

describe("Composer", () => {
  // The editor's code as it is once the chat has been opened before: the editor comes with the first render.
  beforeAll(() => loadComposerEditor());

  it.each([
    ["after a letter", "word#", false],
    ["after a space", "word #", true],
    ["at the start of a line", "#", true],
  ])("a # %s opens the picker: %s", (_case, text, opens) => {
    renderComposer();
    type(text);
    expect(picker() !== null).toBe(opens);
    if (opens) expect(picker()).toHaveTextContent("Search issues to mention…");
  });

  it("picks an issue from the project's search with the keys and sends the chip as #short id", async () => {
    const { ask } = renderComposer();
    type("fix #log");
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(2));
    expect(screen.getAllByRole("option")[0]).toHaveAttribute("aria-selected", "true");
    press("ArrowUp");
    expect(screen.getAllByRole("option")[1]).toHaveAttribute("aria-selected", "true");
    press("ArrowDown");
    press("Enter");
    expect(picker()).toBeNull();
    expect(ask).not.toHaveBeenCalled();
    const chip = editorDom().querySelector("[data-mention-id]");
    expect(chip).toHaveAttribute("data-mention-id", "qa-7");
    expect(chip).toHaveTextContent("#7");
    type("now");
    press("Enter");
    expect(ask).toHaveBeenCalledWith("fix #7 now", [
      { type: "text", value: "fix " },
      { type: "mention", shortId: "7", id: "qa-7" },
      { type: "text", value: " now" },
    ]);
    expect(editorDom()).toHaveTextContent("");
  });

  it("without a match Enter starts a paragraph instead of sending; Escape only closes the picker, the next the sheet", async () => {
    const { ask, close } = renderComposer();
    type("#zzz");
    await waitFor(() => expect(picker()).toHaveTextContent("No matching issues."));
    press("Enter");
    expect(ask).not.toHaveBeenCalled();
    expect(editorDom().editor.getJSON().content).toHaveLength(2);
    type("#q");
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    act(() => void editorDom().dispatchEvent(escape));
    expect(escape.defaultPrevented).toBe(true);
    expect(picker()).toBeNull();
    expect(close).not.toHaveBeenCalled();
    const again = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    act(() => void editorDom().dispatchEvent(again));
    expect(again.defaultPrevented).toBe(true);
    expect(close).toHaveBeenCalledTimes(1);
  });

  it("Shift+Enter adds a line feed; Enter sends; blank text sends nothing", () => {
    const { ask } = renderComposer();
    press("Enter");
    type("   ");
    press("Enter");
    expect(ask).not.toHaveBeenCalled();
    act(() => void editorDom().editor.commands.setContent("one", { emitUpdate: true }));
    press("Enter", { shiftKey: true });
    type("two");
    press("Enter");
    expect(ask).toHaveBeenCalledWith("one\ntwo", [{ type: "text", value: "one\ntwo" }]);
  });

  it("text set from outside becomes the content, mentions resolved, without echoing back as an edit", () => {
    const { setInput, setOutside } = renderComposer();
    setOutside("see #8 please");
    expect(editorDom().querySelector("[data-mention-id]")).toHaveAttribute("data-mention-id", "qa-8");
    expect(setInput).not.toHaveBeenCalled();
  });

  it("while streaming Enter does nothing and the button stops the turn", () => {
    const { ask, stop } = renderComposer({ phase: "streaming" });
    expect(screen.getByText("Starting session…")).toBeInTheDocument();
    type("more");
    press("Enter");
    expect(ask).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it("shows the model line and the cost with four decimals", () => {
    renderComposer({
      cost: 0.1,
      init: { model: "opus", skills: ["a", "b"], sdkSessionId: "s", slashCommands: [], tools: [], apiKeySource: null },
    });
    expect(screen.getByText("opus · 2 skills")).toBeInTheDocument();
    expect(screen.getByText("$0.1000")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Send" })).toBeDisabled();
    expect(screen.getByRole("switch", { name: "Only change cards with confirmation" })).toHaveAttribute("aria-checked", "false");
  });

  it("shows its placeholder and label in the language switched to", async () => {
    const i18n = englishI18n();
    const session: ComposerSession = {
      state: INITIAL_AGENT_STATE,
      scopeKind: "issue",
      input: "",
      setInput: () => {},
      ask: async () => {},
      stop: () => {},
      close: () => {},
      autoApproveCards: false,
      setAutoApproveCards: () => {},
    };
    render(
      <QueryClientProvider client={createQueryClient()}>
        <I18nProvider i18n={i18n}>
          <Composer session={session} active={false} projectPath={PROJECT} />
        </I18nProvider>
      </QueryClientProvider>,
    );
    const box = screen.getByRole("textbox", { name: "Ask about this issue…" });
    expect(box.querySelector("[data-placeholder]")).toHaveAttribute("data-placeholder", "Ask about this issue…");
    act(() => {
      i18n.load("de", compileCatalogue(german));
      i18n.activate("de");
    });
    await waitFor(() => expect(box).toHaveAttribute("aria-label", german["agent.composer.placeholder.issue"]));
    expect(box.querySelector("[data-placeholder]")).toHaveAttribute(
      "data-placeholder",
      german["agent.composer.placeholder.issue"],
    );
  });
});
