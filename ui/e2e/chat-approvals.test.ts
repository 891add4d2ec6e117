// Board tools through the chat in a real browser: the sidecar double forwards the agent's calls as
// a sidecar does, with the agent's input mapped to the tool's arguments, and the tracker double
// carries out the writes.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { issuesIn, openSheet, say, sessionInit, sheetOf, sidecarInput, startChatRig, turn, type ChatRig } from "./chat-helpers";
import { until } from "./host";

// One conversation, one turn per test below, in order.
const steps = [
  ...turn(
    sessionInit("sdk-approvals"),
    {
      approval: {
        id: "c-create",
        toolName: "mcp__quarn__create_issue",
        // What the agent gave, as the card shows it ...
        input: { title: "Crash on save", priority: 2, acceptance_criteria: "Saving keeps the file" },
        tool: "create_issue",
        // ... and the tool's arguments, as the sidecar maps them.
        args: { title: "Crash on save", priority: "2", acceptance: "Saving keeps the file" },
      },
    },
    { result: {} },
  ),
  ...turn(
    { approval: { id: "c-board", toolName: "mcp__quarn__get_board", input: {}, tool: "get_board", args: null } },
    { result: {} },
  ),
  ...turn(
    // A call the sidecar lets through without asking; its extra key is the back end's to ignore.
    {
      brokered: {
        id: "c-note",
        name: "mcp__quarn__update_issue",
        tool: "update_issue",
        args: { id: "qc-2", notes: "from the agent", colour: "red" },
      },
    },
    { result: {} },
  ),
  ...turn({ approval: { id: "c-shell", toolName: "Bash", input: { command: "ls" }, deny: [] } }, { result: {} }),
];

let rig: ChatRig;
let dir: string;
let page: Page;

beforeAll(async () => {
  rig = await startChatRig("chat-approvals");
  dir = rig.project(
    "approvals-demo",
    [{ id: "qc-1", title: "Existing work", status: "open", priority: 1, issue_type: "task" }],
    steps,
  );
  page = await rig.open(dir);
  await openSheet(page);
}, 60_000);

afterAll(async () => {
  await rig?.stop();
});

const replyText = () => sheetOf(page).locator('[data-role="assistant"]').last().innerText();

describe("board tools from the chat", () => {
  it("an approved create whose arguments the sidecar mapped creates the issue", async () => {
    await say(page, "File the crash");
    const card = sheetOf(page).getByRole("group", { name: "Claude wants to create an issue" });
    await card.getByRole("button", { name: "Approve" }).click();
    await until(() => issuesIn(dir).some((issue) => issue.id === "qc-2"), "the issue in the tracker");
    expect(issuesIn(dir).find((issue) => issue.id === "qc-2")).toMatchObject({
      title: "Crash on save",
      priority: 2,
      acceptance_criteria: "Saving keeps the file",
    });
    const resultAtSidecar = () =>
      sidecarInput(dir).find((line) => line.type === "tool_exec_result" && line.correlationId === "c-create");
    await until(() => resultAtSidecar() !== undefined, "the result at the sidecar");
    expect(resultAtSidecar()).toEqual({
      type: "tool_exec_result",
      correlationId: "c-create",
      ok: true,
      result: { id: "qc-2" },
    });
    await until(async () => (await replyText()).includes('tool result: {"id":"qc-2"}'), "the result at the agent");
    // The page shows the new issue at once (in the list view here: the board's Inbox starts collapsed).
    await page.keyboard.press("Escape");
    await page.locator('[data-agent-sheet="closed"]').waitFor();
    await page.getByRole("button", { name: "List" }).click();
    await page.locator("main").getByText("Crash on save", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Board" }).click();
    await openSheet(page);
  });

  it("with the switch on, a read tool is approved without a click", async () => {
    await sheetOf(page).getByRole("switch", { name: "Only change cards with confirmation" }).click();
    await sheetOf(page).getByRole("switch", { name: "Change cards without asking" }).waitFor();
    await say(page, "Look at the board");
    await until(
      () => sidecarInput(dir).some((line) => line.type === "approval_decision" && line.correlationId === "c-board"),
      "the decision at the sidecar",
    );
    expect(sidecarInput(dir).find((line) => line.correlationId === "c-board")).toEqual({
      type: "approval_decision",
      correlationId: "c-board",
      allow: true,
    });
    await sheetOf(page).locator("[data-tool-status]", { hasText: "auto-approved" }).filter({ hasText: "get board" }).waitFor();
    await until(async () => (await replyText()).includes('tool result: {"columns":'), "the board at the agent");
    // The reply is revealed a word at a time: the board's cards come after its head.
    await until(async () => (await replyText()).includes('"title":"Crash on save"'), "the board's card in the reply");
  });

  it("a brokered call forwarded without an approval request runs, a key the back end does not read included", async () => {
    await say(page, "Add a note");
    await until(() => issuesIn(dir).find((issue) => issue.id === "qc-2")?.notes === "from the agent", "the note in the tracker");
    await until(async () => (await replyText()).includes('tool result: {"id":"qc-2"}'), "the result at the agent");
  });

  it("with the switch on, a shell command still waits for the user", async () => {
    await say(page, "List the files");
    const card = sheetOf(page).getByRole("group", { name: "Claude wants to run a shell command" });
    await card.getByRole("button", { name: "Decline" }).click();
    await until(() => sidecarInput(dir).some((line) => line.correlationId === "c-shell"), "the decision at the sidecar");
    // The commands reach the sidecar in the order they were sent: an automatic approval would come
    // before the user's decline.
    expect(sidecarInput(dir).filter((line) => line.correlationId === "c-shell")).toEqual([
      { type: "approval_decision", correlationId: "c-shell", allow: false },
    ]);
    await sheetOf(page).locator('[data-tool-status="denied"]').waitFor();
  });
});
