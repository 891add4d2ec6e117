import { render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { WithEnglish } from "../../../test-utils";
import type { ChatMessage } from "../types";
import { MessageList } from "./message-list";

const list = (messages: ChatMessage[]) => (
  <WithEnglish>
    <MessageList messages={messages} scopeKind="project" isOpen onApprove={() => {}} onAnswer={() => {}} />
  </WithEnglish>
);

describe("the replies' Markdown view, fetched with the first message", () => {
  it("shows a reply as its plain text until the view is there, then as Markdown", async () => {
    const { rerender } = render(list([]));
    rerender(
      list([
        { id: "u", role: "user", content: "Which one?" },
        { id: "a", role: "assistant", content: "Take **this** one" },
      ]),
    );
    // The code is still on its way: the text, whole and readable, marks and all.
    expect(screen.getByText("Take **this** one")).toBeInTheDocument();
    await waitFor(() => expect(screen.getByText("this").tagName).toBe("STRONG"));
    expect(screen.queryByText(/\*\*/)).toBeNull();
  });
});
