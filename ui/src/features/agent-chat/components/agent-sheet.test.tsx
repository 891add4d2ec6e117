import { QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { pushEscapeLayer } from "../../../lib/escape-stack";
import { createQueryClient } from "../../../lib/query-client";
import { WithEnglish } from "../../../test-utils";
import { INITIAL_AGENT_STATE } from "../agent-reducer";
import type { AgentSessionValue } from "../session-controller";
import { clampSheetWidth, readSheetWidth, SHEET_WIDTH_KEY, storeSheetWidth } from "../sheet-width";
import type { ChatMessage } from "../types";
import { AgentSheetView } from "./agent-sheet";
import { AgentStubView } from "./agent-stub";
import { loadComposerEditor } from "./composer-editor-code";
import { loadChatMarkdown } from "./message-bubble";
import { revealTokens } from "./streamed-reveal";

function fakeSession(overrides: Partial<AgentSessionValue> = {}): AgentSessionValue {
  return {
    state: INITIAL_AGENT_STATE,
    scopeKind: "project",
    scopeLabel: "",
    scopeKey: "project:/dev/alpha",
    isOpen: true,
    open: vi.fn(),
    close: vi.fn(),
    toggle: vi.fn(),
    width: 400,
    setWidth: vi.fn(),
    input: "",
    setInput: vi.fn(),
    ask: vi.fn(async () => {}),
    approve: vi.fn(),
    answerQuestion: vi.fn(),
    stop: vi.fn(),
    autoApproveCards: false,
    setAutoApproveCards: vi.fn(),
    ephemeral: false,
    reset: vi.fn(async () => true),
    startTemporary: vi.fn(),
    endTemporary: vi.fn(),
    saveTemporary: vi.fn(async () => true),
    resumeArchived: vi.fn(async () => true),
    saveError: null,
    loadingConversation: false,
    ...overrides,
  };
}

function renderSheet(session: AgentSessionValue, saveError: string | null = null) {
  render(
    <QueryClientProvider client={createQueryClient()}>
      <WithEnglish>
        <AgentSheetView session={session} projectName="alpha" projectPath="/dev/alpha" saveError={saveError} />
      </WithEnglish>
    </QueryClientProvider>,
  );
  return screen.getByRole("dialog", { name: "Chat with Claude", hidden: true });
}

const said = (id: string, role: "user" | "assistant", content: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  role,
  content,
  ...extra,
});

beforeEach(() => {
  localStorage.clear();
  Object.defineProperty(window, "innerWidth", { configurable: true, value: 1200 });
});
afterEach(() => {
  document.body.style.cursor = "";
});

// As once the chat has been opened and holds messages: the composer's editor and the replies'
// Markdown view come with the first render.
beforeAll(() => Promise.all([loadComposerEditor(), loadChatMarkdown()]));

describe("sheet width", () => {
  it.each([
    ["nothing stored", null, 400],
    ["a stored 300 is ignored", "300", 400],
    ["a stored 2000 is kept (the style caps it)", "2000", 2000],
    ["junk", "wide", 400],
  ])("%s", (_case, stored, width) => {
    if (stored !== null) localStorage.setItem(SHEET_WIDTH_KEY, stored);
    expect(readSheetWidth()).toBe(width);
  });

  it.each([
    [5000, 840],
    [10, 360],
  ])("a drag to %s is held to %s and stored", (wanted, width) => {
    expect(storeSheetWidth(wanted)).toBe(width);
    expect(localStorage.getItem(SHEET_WIDTH_KEY)).toBe(String(width));
    expect(clampSheetWidth(wanted)).toBe(width);
  });
});

describe("AgentSheet", () => {
  it("dragging the handle sets the width from the pointer until the button is released", () => {
    const session = fakeSession();
    const panel = renderSheet(session);
    const handle = panel.querySelector("[data-sheet-handle]")!;
    fireEvent.mouseMove(window, { clientX: 100 });
    expect(session.setWidth).not.toHaveBeenCalled();
    fireEvent.mouseDown(handle, { clientX: 800 });
    expect(document.body.style.cursor).toBe("col-resize");
    fireEvent.mouseMove(window, { clientX: 700 });
    fireEvent.mouseMove(window, { clientX: 1100 });
    fireEvent.mouseUp(window);
    fireEvent.mouseMove(window, { clientX: 300 });
    expect(vi.mocked(session.setWidth).mock.calls).toEqual([[500], [100]]);
    expect(document.body.style.cursor).toBe("");
    expect(panel).toHaveStyle({ width: "400px" });
  });

  it("is inert and ignores the pointer while closed", () => {
    const panel = renderSheet(fakeSession({ isOpen: false }));
    const layer = panel.closest("[data-agent-sheet]")!;
    expect(layer).toHaveAttribute("data-agent-sheet", "closed");
    expect(layer).toHaveAttribute("inert");
    expect(layer).toHaveClass("pointer-events-none");
  });

  it("one Escape closes it from the composer and from a question's answer field", () => {
    const session = fakeSession({
      state: {
        ...INITIAL_AGENT_STATE,
        messages: [
          {
            id: "q",
            role: "question",
            content: "",
            question: { question: "?", options: [], multiSelect: false, status: "pending" },
          },
        ],
      },
    });
    const panel = renderSheet(session);
    const composer = within(panel).getByRole("textbox", { name: "Ask about this project…" }) as HTMLElement;
    act(() => composer.focus());
    const inComposer = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    act(() => void composer.dispatchEvent(inComposer));
    // The editor closed the sheet and kept the press from the sheet's own handler.
    expect(session.close).toHaveBeenCalledTimes(1);
    expect(inComposer.defaultPrevented).toBe(true);
    const answer = within(panel).getByPlaceholderText("Or type your own answer…");
    fireEvent.keyDown(answer, { key: "Escape" });
    expect(session.close).toHaveBeenCalledTimes(2);
  });

  it("Escape elsewhere closes it only when no layer lies above it; so does the backdrop", () => {
    const session = fakeSession();
    renderSheet(session);
    const removeAbove = pushEscapeLayer(() => {});
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(session.close).not.toHaveBeenCalled();
    removeAbove();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(session.close).toHaveBeenCalledTimes(1);
    fireEvent.click(document.querySelector("[data-sheet-backdrop]")!);
    expect(session.close).toHaveBeenCalledTimes(2);
  });

  it("shows a failed save with the back end's text", () => {
    const panel = renderSheet(fakeSession(), "request body too large");
    const alert = within(panel).getByRole("alert");
    expect(alert).toHaveTextContent("This conversation could not be saved.");
    expect(alert).toHaveTextContent("request body too large");
  });

  it.each([
    ["an empty chat", false, [], true],
    ["an empty temporary chat", true, [], false],
    ["a chat with messages", false, [said("m1", "user", "hi")], false],
  ])("New session in %s: disabled %s", (_case, ephemeral, messages, disabled) => {
    const session = fakeSession({ ephemeral, state: { ...INITIAL_AGENT_STATE, messages } });
    const panel = renderSheet(session);
    const button = within(panel).getByRole("button", { name: "New session" });
    expect(button.hasAttribute("disabled")).toBe(disabled);
    if (!disabled) {
      fireEvent.click(button);
      expect(session.reset).toHaveBeenCalled();
    }
  });

  it("the temporary toggle starts, ends, or asks to rescue a temporary chat with messages", () => {
    const toggleName = "Temporary session — discarded on close, keeps your saved context";
    const plain = fakeSession();
    renderSheet(plain);
    fireEvent.click(screen.getByRole("button", { name: toggleName }));
    expect(plain.startTemporary).toHaveBeenCalled();
  });

  it.each([
    ["Discard", "endTemporary"],
    ["Save", "saveTemporary"],
  ] as const)("the rescue row's %s hides it and calls %s", (button, action) => {
    const session = fakeSession({ ephemeral: true, state: { ...INITIAL_AGENT_STATE, messages: [said("m1", "user", "hi")] } });
    const panel = renderSheet(session);
    expect(within(panel).getByText("Temporary")).toBeInTheDocument();
    fireEvent.click(within(panel).getByRole("button", { name: /Temporary session/, pressed: true }));
    const row = within(panel).getByRole("status");
    expect(row).toHaveTextContent("Save this temporary session so you can return to it?");
    fireEvent.click(within(row).getByRole("button", { name: button }));
    expect(session[action]).toHaveBeenCalled();
    expect(within(panel).queryByRole("status")).toBeNull();
  });

  it.each([
    ["project", "How can I help with this project?", "alpha"],
    ["issue", "How can I help with this issue?", "alpha › 7"],
  ] as const)("an empty %s chat shows its empty state and scope", (scopeKind, title, scope) => {
    const panel = renderSheet(fakeSession({ scopeKind, scopeLabel: scopeKind === "issue" ? "7" : "" }));
    expect(panel).toHaveTextContent(title);
    expect(panel.querySelector("header")).toHaveTextContent(`Claude · ${scope}`);
  });

  it("renders each message by role, the reply's error and the auth hint", () => {
    const messages: ChatMessage[] = [
      said("m1", "user", "fix #7", {
        segments: [
          { type: "text", value: "fix " },
          { type: "mention", shortId: "7", id: "qa-7" },
        ],
      }),
      said("m2", "assistant", "Done **well**", { at: Date.UTC(2026, 0, 1, 9, 5) }),
      { id: "t1", role: "tool", content: "", tool: { name: "Bash", input: { command: "ls" }, summary: "ls", status: "done" } },
      said("m3", "assistant", "", { error: { kind: "auth", message: "x" } }),
      said("m4", "assistant", "half", {
        error: { kind: "terminated", message: "the agent exited with code 3 before it finished its reply" },
      }),
      said("m5", "assistant", "", { streaming: true }),
    ];
    const panel = renderSheet(fakeSession({ state: { ...INITIAL_AGENT_STATE, phase: "streaming", messages } }));
    expect(panel.querySelector('[data-role="user"] [data-mention]')).toHaveTextContent("#7");
    expect(within(panel).getByText("well").tagName).toBe("STRONG");
    expect(within(panel).getByRole("button", { name: /Bash/ })).toBeInTheDocument();
    const alerts = within(panel)
      .getAllByRole("alert")
      .map((node) => node.textContent);
    expect(alerts).toEqual([
      "No Claude login found. Run `claude` once in a terminal to sign in, then try again.",
      "the agent exited with code 3 before it finished its reply",
    ]);
    expect(panel.querySelector("[data-typing]")).not.toBeNull();
  });
});

describe("streamed reveal", () => {
  it("splits text into words with their trailing space, leading space alone", () => {
    expect(revealTokens("  one two\n three")).toEqual(["  ", "one ", "two\n ", "three"]);
  });

  it("reveals one delta of 20 words at 14 ms each, and the rest at 9 ms once the reply ended", () => {
    vi.useFakeTimers();
    try {
      const words = Array.from({ length: 20 }, (_, i) => `w${i}`).join(" ");
      let setMessage: (m: ChatMessage) => void = () => {};
      function Host() {
        const [message, set] = useState<ChatMessage>(said("a", "assistant", "", { streaming: true }));
        setMessage = set;
        return (
          <AgentSheetView
            session={fakeSession({ state: { ...INITIAL_AGENT_STATE, messages: [said("u", "user", "go"), message] } })}
            projectName="alpha"
            projectPath="/dev/alpha"
          />
        );
      }
      render(
        <QueryClientProvider client={createQueryClient()}>
          <WithEnglish>
            <Host />
          </WithEnglish>
        </QueryClientProvider>,
      );
      const reply = () => document.querySelector('[data-role="assistant"]')!.textContent ?? "";
      act(() => setMessage(said("a", "assistant", words, { streaming: true })));
      expect(reply()).toBe("");
      act(() => void vi.advanceTimersByTime(14 * 5));
      expect(reply()).toBe("w0 w1 w2 w3 w4");
      act(() => setMessage(said("a", "assistant", words)));
      act(() => void vi.advanceTimersByTime(14));
      expect(reply().split(" ").filter(Boolean)).toHaveLength(6);
      act(() => void vi.advanceTimersByTime(9 * 14));
      expect(reply()).toBe(words);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("streamed reveal with late timers", () => {
  it("reveals every word that has come due when its timer fires late, never more than one per 14 ms", () => {
    // The page's clock runs on while the timers are held back, as on a busy main thread.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let clock = 1_000;
    vi.spyOn(performance, "now").mockImplementation(() => clock);
    try {
      const words = Array.from({ length: 20 }, (_, i) => `w${i}`).join(" ");
      let setMessage: (m: ChatMessage) => void = () => {};
      function Host() {
        const [message, set] = useState<ChatMessage>(said("a", "assistant", "", { streaming: true }));
        setMessage = set;
        return (
          <AgentSheetView
            session={fakeSession({ state: { ...INITIAL_AGENT_STATE, messages: [said("u", "user", "go"), message] } })}
            projectName="alpha"
            projectPath="/dev/alpha"
          />
        );
      }
      render(
        <QueryClientProvider client={createQueryClient()}>
          <WithEnglish>
            <Host />
          </WithEnglish>
        </QueryClientProvider>,
      );
      const shown = () =>
        (document.querySelector('[data-role="assistant"]')!.textContent ?? "").split(" ").filter(Boolean).length;
      act(() => setMessage(said("a", "assistant", words, { streaming: true })));
      // The first timer fires 56 ms late: the words due at 14, 28, 42, 56 and 70 ms all show.
      clock += 70;
      act(() => void vi.advanceTimersByTime(14));
      expect(shown()).toBe(5);
      // On time again: one word per 14 ms from there.
      clock += 14;
      act(() => void vi.advanceTimersByTime(14));
      expect(shown()).toBe(6);
      clock += 13;
      act(() => void vi.advanceTimersByTime(13));
      expect(shown()).toBe(6);
      // A long stall shows no more than the words whose time has come: one per 14 ms since the
      // first was due, 17 by 238 ms.
      clock += 14 * 10 + 1;
      act(() => void vi.advanceTimersByTime(1));
      expect(clock - 1_000).toBe(238);
      expect(shown()).toBe(17);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("AgentStub", () => {
  it.each([
    [false, "project", "Ask Claude about this project…"],
    [false, "issue", "Discuss this issue with Claude…"],
    [true, "issue", "Claude active — continue the conversation"],
  ] as const)("active %s in a %s chat reads %s and opens the sheet", (active, scopeKind, text) => {
    const onOpen = vi.fn();
    render(
      <WithEnglish>
        <AgentStubView active={active} scopeKind={scopeKind} onOpen={onOpen} />
      </WithEnglish>,
    );
    const button = screen.getByRole("button", { name: /Open the Claude chat/ });
    expect(button).toHaveTextContent(text);
    fireEvent.click(button);
    expect(onOpen).toHaveBeenCalled();
  });
});
