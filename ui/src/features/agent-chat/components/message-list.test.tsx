import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { WithEnglish } from "../../../test-utils";
import type { ChatMessage } from "../types";
import { MessageList } from "./message-list";

const question: ChatMessage = {
  id: "q1",
  role: "question",
  content: "",
  question: {
    question: "Which column?",
    options: [{ label: "Ready" }, { label: "Inbox" }],
    multiSelect: false,
    status: "pending",
  },
};
const earlier: ChatMessage[] = [
  { id: "m1", role: "user", content: "What next?" },
  { id: "m2", role: "assistant", content: "Let me ask." },
];

/** A list whose question is answered as the controller does it: the card becomes a pill. */
function Chat() {
  const [messages, setMessages] = useState<ChatMessage[]>([...earlier, question]);
  const answer = (id: string, answers: string[]) =>
    setMessages((list) =>
      list.map((message) =>
        message.id === id && message.question
          ? { ...message, question: { ...message.question, status: "answered", answers } }
          : message,
      ),
    );
  return <MessageList messages={messages} scopeKind="project" isOpen onApprove={() => {}} onAnswer={answer} />;
}

/** The scroll area with a size of its own (jsdom lays nothing out), scrolled to `top`. */
function scrollTo(element: HTMLElement, top: number) {
  act(() => {
    element.scrollTop = top;
    fireEvent.scroll(element);
  });
}

function renderChat() {
  render(
    <WithEnglish>
      <Chat />
    </WithEnglish>,
  );
  const scroller = document.querySelector<HTMLElement>("[data-chat-scroll]")!;
  Object.defineProperty(scroller, "scrollHeight", { configurable: true, value: 2000 });
  Object.defineProperty(scroller, "clientHeight", { configurable: true, value: 500 });
  // At the end: following.
  scrollTo(scroller, 1500);
  return scroller;
}

const scrollToLatest = () => screen.queryByRole("button", { name: "Scroll to latest" });

describe("MessageList following", () => {
  it("a move upwards right after the user's own input stops the following", () => {
    const scroller = renderChat();
    fireEvent.wheel(scroller);
    scrollTo(scroller, 1300);
    expect(scrollToLatest()).not.toBeNull();
  });

  it.each([
    ["a click on an option", () => fireEvent.click(screen.getByRole("button", { name: "Inbox" }))],
    [
      "Enter in the answer field",
      () => {
        const field = screen.getByPlaceholderText("Or type your own answer…");
        fireEvent.change(field, { target: { value: "Inbox" } });
        fireEvent.keyDown(field, { key: "Enter" });
      },
    ],
  ])("the list's move upwards as the answered card shrinks after %s keeps the following", (_name, answer) => {
    const scroller = renderChat();
    fireEvent.pointerDown(screen.getByRole("button", { name: "Inbox" }));
    fireEvent.pointerUp(window);
    act(answer);
    expect(screen.getByText("You chose:")).toBeInTheDocument();
    scrollTo(scroller, 1300);
    expect(scrollToLatest()).toBeNull();
    // Input after the answer is the user's again.
    fireEvent.wheel(scroller);
    scrollTo(scroller, 1100);
    expect(scrollToLatest()).not.toBeNull();
  });
});
