import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { WithEnglish } from "../../../test-utils";
import type { ChatMessage, QuestionRecord, ToolRecord, ToolStatus } from "../types";
import { QuestionCard } from "./question-card";
import { ToolCard } from "./tool-card";
import { toolInputFields, toolResultText } from "./tool-fields";

function toolMessage(tool: Partial<ToolRecord> & { name: string }): ChatMessage & { tool: ToolRecord } {
  return { id: "c1", role: "tool", content: "", tool: { input: {}, summary: tool.name, status: "pending", ...tool } };
}

function renderTool(tool: Partial<ToolRecord> & { name: string }) {
  const onApprove = vi.fn();
  render(
    <WithEnglish>
      <ToolCard message={toolMessage(tool)} onApprove={onApprove} />
    </WithEnglish>,
  );
  return onApprove;
}

describe("toolInputFields", () => {
  it.each([
    [
      "create with known keys",
      "mcp__quarn__create_issue",
      { title: " Fix ", priority: 2, acceptance_criteria: "works" },
      [
        { key: "title", value: "Fix", block: false },
        { key: "priority", value: "P2", block: false },
        { key: "acceptance", value: "works", block: true },
      ],
    ],
    [
      "issue_type wins over type",
      "mcp__quarn__create_issue",
      { title: "A", issue_type: "bug", type: "task" },
      [
        { key: "title", value: "A", block: false },
        { key: "type", value: "bug", block: false },
      ],
    ],
    [
      "type when issue_type is blank",
      "mcp__quarn__update_issue",
      { id: "q-1", issue_type: " ", type: "task" },
      [
        { key: "id", value: "q-1", block: false },
        { key: "type", value: "task", block: false },
      ],
    ],
    [
      "labels from a list, blanks dropped",
      "mcp__quarn__update_issue",
      { id: "q-1", labels: [" ui ", "", "x"] },
      [
        { key: "id", value: "q-1", block: false },
        { key: "labels", value: "ui, x", block: false },
      ],
    ],
    [
      "a known and an unknown key: the known one only",
      "mcp__quarn__update_issue",
      { id: "q-1", assignee: "me", meta: { a: 1 } },
      [{ key: "id", value: "q-1", block: false }],
    ],
    [
      "only unknown keys: one Arguments block",
      "mcp__quarn__create_issue",
      { summary: "S", colour: "red" },
      [{ key: "json", value: '{\n  "summary": "S",\n  "colour": "red"\n}', block: true }],
    ],
    [
      "a known key with a value of another kind is left out",
      "mcp__quarn__set_issue_status",
      { id: "q-1", status: ["closed"], reason: true },
      [
        { key: "id", value: "q-1", block: false },
        { key: "reason", value: "true", block: true },
      ],
    ],
    [
      "only empty values: the fallback",
      "mcp__quarn__create_issue",
      { title: "  " },
      [{ key: "json", value: '{\n  "title": "  "\n}', block: true }],
    ],
    ["other tools pretty-print", "Bash", { command: "ls" }, [{ key: "json", value: '{\n  "command": "ls"\n}', block: true }]],
    ["an empty object gives nothing", "Bash", {}, []],
    ["null gives nothing", "mcp__quarn__create_issue", null, []],
    ["a list is the fallback", "mcp__quarn__create_issue", [1], [{ key: "json", value: "[\n  1\n]", block: true }]],
  ])("%s", (_name, tool, input, expected) => {
    expect(toolInputFields(tool, input)).toEqual(expected);
  });

  it("gives an object it cannot write as JSON its plain text", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(toolInputFields("Bash", cyclic)).toEqual([{ key: "json", value: "[object Object]", block: true }]);
  });
});

describe("toolResultText", () => {
  it.each([
    [undefined, ""],
    [null, ""],
    ["  ok \n", "ok"],
    [{}, ""],
    [[], ""],
    [{ id: "q-1" }, '{\n  "id": "q-1"\n}'],
    [3, "3"],
  ])("%j gives %j", (result, text) => {
    expect(toolResultText(result)).toBe(text);
  });
});

describe("ToolCard", () => {
  it.each([
    ["Bash", "Claude wants to run a shell command"],
    ["Edit", "Claude wants to edit a file"],
    ["mcp__quarn__create_issue", "Claude wants to create an issue"],
    ["mcp__quarn__update_issue", "Claude wants to update an issue"],
    ["mcp__quarn__reorder_board", "Claude wants to reorder the board"],
    ["mcp__quarn__set_issue_status", "Claude wants to move a card"],
    ["mcp__other__thing", "Claude wants to use a tool"],
  ])("a pending %s call asks with its headline", (name, headline) => {
    renderTool({ name, summary: "the summary" });
    expect(screen.getByRole("group", { name: headline })).toHaveTextContent("the summary");
  });

  it("opens with its details closed; they show the create's fields; the buttons send the decision with the message id", () => {
    const onApprove = renderTool({
      name: "mcp__quarn__create_issue",
      input: { title: "New", priority: 2, acceptance_criteria: "Done when done", estimate: 3 },
      reason: "a secret reason",
    });
    const card = screen.getByRole("group", { name: "Claude wants to create an issue" });
    const details = within(card).getByRole("button", { name: "Details" });
    expect(details).toHaveAttribute("aria-expanded", "false");
    expect(card.querySelector("[data-tool-details]")).toBeNull();
    fireEvent.click(details);
    expect(details).toHaveAttribute("aria-expanded", "true");
    const fields = [...card.querySelectorAll("[data-field]")].map((node) => node.textContent);
    expect(fields).toEqual(["TitleNew", "PriorityP2", "Acceptance criteriaDone when done"]);
    expect(card).not.toHaveTextContent("a secret reason");
    expect(within(card).queryByText("Result")).toBeNull();
    fireEvent.click(within(card).getByRole("button", { name: "Decline" }));
    fireEvent.click(within(card).getByRole("button", { name: "Approve" }));
    expect(onApprove.mock.calls).toEqual([
      ["c1", false],
      ["c1", true],
    ]);
    fireEvent.click(details);
    expect(card.querySelector("[data-tool-details]")).toBeNull();
  });

  it("shows a create of only unknown keys as one Arguments block", () => {
    renderTool({ name: "mcp__quarn__create_issue", input: { summary: "S", colour: "red" } });
    const card = screen.getByRole("group", { name: "Claude wants to create an issue" });
    fireEvent.click(within(card).getByRole("button", { name: "Details" }));
    const fields = [...card.querySelectorAll("[data-field]")];
    expect(fields.map((node) => node.getAttribute("data-field"))).toEqual(["json"]);
    expect(fields[0]).toHaveTextContent("Arguments");
    expect(fields[0]).toHaveTextContent('"colour": "red"');
  });

  it.each<[ToolStatus, boolean | undefined, string, string, boolean]>([
    ["running", undefined, "running", "Bashls", false],
    ["done", undefined, "check", "Bashls", false],
    ["done", true, "check", "Bashls· auto-approved", false],
    ["denied", true, "cross", "Bashls", true],
    ["cancelled", true, "cross", "Bashls· Cancelled", false],
  ])("a %s call (auto %s) is a pill with the %s icon", (status, autoApproved, icon, text, struck) => {
    renderTool({ name: "Bash", summary: "ls", status, autoApproved: autoApproved as true | undefined });
    const pill = screen.getByRole("button", { expanded: false });
    expect(pill).toHaveAttribute("title", "ls");
    expect(pill).toHaveTextContent(text, { normalizeWhitespace: false });
    expect(pill.querySelector(`[data-icon="${icon}"]`)).not.toBeNull();
    expect(pill.classList.contains("line-through")).toBe(struck);
  });

  it.each([
    [{ result: [] }, "Result not available — this tool ran inside Claude and didn't report back to the app."],
    [{ result: { id: "q-9" } }, '"id": "q-9"'],
    [{ result: "fine", resultError: "qn failed" }, "qn failed"],
  ])("a pill opens into its input and result %j", (extra, shown) => {
    renderTool({ name: "Bash", status: "done", input: {}, ...extra });
    fireEvent.click(screen.getByRole("button", { expanded: false }));
    const input = screen.getByRole("region", { name: "Input" });
    expect(input).toHaveTextContent("No arguments.");
    expect(screen.getByRole("region", { name: "Result" })).toHaveTextContent(shown);
  });
});

function renderQuestion(question: Partial<QuestionRecord>) {
  const onAnswer = vi.fn();
  const message: ChatMessage & { question: QuestionRecord } = {
    id: "q1",
    role: "question",
    content: "",
    question: {
      question: "Which one?\nPick wisely",
      options: [{ label: "Red", description: "warm" }, { label: "Blue" }],
      multiSelect: false,
      status: "pending",
      ...question,
    },
  };
  render(
    <WithEnglish>
      <QuestionCard message={message} onAnswer={onAnswer} />
    </WithEnglish>,
  );
  return onAnswer;
}

describe("QuestionCard", () => {
  it.each([
    [{ status: "answered" as const, answers: ["Red", "own"] }, "You chose:Red, own"],
    [{ status: "answered" as const, answers: [] }, "You chose:—"],
    [{ status: "cancelled" as const }, "Question cancelled"],
  ])("a settled question is a pill: %j", (question, text) => {
    renderQuestion(question);
    expect(document.body).toHaveTextContent(text);
    expect(screen.queryByRole("textbox")).toBeNull();
  });

  it("a single choice answers at once with the option or with the typed text", () => {
    const onAnswer = renderQuestion({ header: "Colour" });
    expect(screen.getByRole("group", { name: "Colour" })).toHaveTextContent("warm");
    const send = screen.getByRole("button", { name: "Send" });
    expect(send).toBeDisabled();
    fireEvent.click(screen.getByRole("button", { name: /Red/ }));
    const field = screen.getByPlaceholderText("Or type your own answer…");
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.change(field, { target: { value: "  Green " } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.click(send);
    expect(onAnswer.mock.calls).toEqual([
      ["q1", ["Red"]],
      ["q1", ["Green"]],
      ["q1", ["Green"]],
    ]);
  });

  it("a multiple choice answers with the chosen labels in order, then the text", () => {
    const onAnswer = renderQuestion({ multiSelect: true });
    expect(screen.getByRole("group", { name: "Claude is asking" })).toBeInTheDocument();
    const send = screen.getByRole("button", { name: "Send" });
    expect(send).toBeDisabled();
    fireEvent.click(screen.getByRole("checkbox", { name: /Blue/ }));
    fireEvent.click(screen.getByRole("checkbox", { name: /Red/ }));
    expect(screen.getByRole("checkbox", { name: /Red/ })).toHaveAttribute("aria-checked", "true");
    fireEvent.change(screen.getByRole("textbox"), { target: { value: " mine " } });
    fireEvent.click(send);
    fireEvent.keyDown(screen.getByRole("textbox"), { key: "Enter" });
    expect(onAnswer.mock.calls).toEqual([
      ["q1", ["Blue", "Red", "mine"]],
      ["q1", ["Blue", "Red", "mine"]],
    ]);
  });
});
