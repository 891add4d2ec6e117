// The chat sheet in a real browser: keys typed before the composer's editor has arrived, Escape,
// following the reply to an answer, a language switch, and a reply whose events the page's event
// stream lost.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import path from "node:path";
import { writeFileSync } from "node:fs";
import {
  composerOf,
  delta,
  distanceFromEnd,
  openSheet,
  say,
  sessionInit,
  sheetOf,
  sidecarInput,
  startChatRig,
  turn,
  type ChatRig,
} from "./chat-helpers";
import { until } from "./host";

let rig: ChatRig;

beforeAll(async () => {
  rig = await startChatRig("chat-sheet");
}, 60_000);

afterAll(async () => {
  await rig?.stop();
});

const sheetClosed = (page: Page) => page.locator('[data-agent-sheet="closed"]').waitFor({ state: "attached" });

const chatMessage = (id: string, role: "user" | "assistant", content: string) => ({ id, role, content, at: 1.7e12 });

describe("the chat sheet", () => {
  it("fetches the composer's editor when the chat opens, and every key typed at once after Ctrl+J reaches it in order", async () => {
    const dir = rig.project("typed-ahead-demo", [], [...turn(sessionInit("sdk-ahead"), delta("Noted."), { result: {} })]);
    const page = await rig.open(dir);
    try {
      // The editor's code is held back until the keys have been typed.
      let asked!: () => void;
      const requested = new Promise<void>((resolve) => (asked = resolve));
      let release!: () => void;
      const released = new Promise<void>((resolve) => (release = resolve));
      await page.route("**/assets/composer-editor-*.js", async (route) => {
        asked();
        await released;
        await route.continue();
      });
      await page.locator('[data-agent-sheet="closed"] [role="textbox"]').waitFor({ state: "attached" });
      await page.waitForLoadState("networkidle");
      // The closed sheet holds no editor.
      await expect(page.locator(".ProseMirror").count()).resolves.toBe(0);

      await page.keyboard.press("Control+j");
      await requested;
      await page.keyboard.type("first line");
      await page.keyboard.press("Shift+Enter");
      await page.keyboard.type("secondd");
      await page.keyboard.press("Backspace");
      await page.keyboard.type("!");
      await expect(composerOf(page).innerText()).resolves.toBe("first line\nsecond!");
      await expect(page.locator(".ProseMirror").count()).resolves.toBe(0);

      release();
      await sheetOf(page).locator(".ProseMirror").waitFor();
      await until(() => composerOf(page).evaluate((box) => box === document.activeElement), "the focus in the editor");
      // The caret is at the end: typing goes on there, and Enter sends all of it.
      await page.keyboard.type(" ok");
      await page.keyboard.press("Enter");
      await until(() => sidecarInput(dir).some((line) => line.type === "user_message"), "the message at the sidecar");
      expect(sidecarInput(dir).find((line) => line.type === "user_message")).toMatchObject({ text: "first line\nsecond! ok" });
    } finally {
      await page.close();
    }
  });

  it("closes with one Escape from the composer and from a question's answer field", async () => {
    const dir = rig.project(
      "escape-demo",
      [],
      [
        ...turn(
          sessionInit("sdk-escape"),
          { question: { correlationId: "q-esc", question: "Which column?", options: [{ label: "Ready" }] } },
          { result: {} },
        ),
      ],
    );
    const page = await rig.open(dir);
    try {
      await openSheet(page);
      // The composer has the focus once the sheet is open.
      await until(() => composerOf(page).evaluate((box) => box === document.activeElement), "the focus in the composer");
      await page.keyboard.press("Escape");
      await sheetClosed(page);

      await openSheet(page);
      await say(page, "Ask me something");
      const field = sheetOf(page).getByPlaceholder("Or type your own answer…");
      await field.click();
      await page.keyboard.type("Inbox, please");
      await page.keyboard.press("Escape");
      await sheetClosed(page);

      // The question still waits, with what was typed; Enter answers it.
      await openSheet(page);
      await expect(field.inputValue()).resolves.toBe("Inbox, please");
      await field.press("Enter");
      await until(() => sidecarInput(dir).some((line) => line.type === "question_answer"), "the answer at the sidecar");
      expect(sidecarInput(dir).find((line) => line.type === "question_answer")).toMatchObject({ answers: ["Inbox, please"] });
    } finally {
      await page.close();
    }
  });

  it("follows what the agent does after an answer: its reply, then a card that asks", async () => {
    const dir = rig.project(
      "follow-demo",
      [],
      [
        ...turn(
          sessionInit("sdk-follow"),
          // The answer is echoed as the start of a reply ...
          {
            question: {
              correlationId: "q-follow",
              question: "Which column first?",
              options: [{ label: "Ready" }, { label: "Inbox" }],
            },
          },
          // ... and then the agent reaches for a tool, which asks for approval a moment later.
          { emit: { type: "tool_use", id: "c-next", name: "mcp__quarn__update_issue", input: { id: "qc-1", title: "Renamed" } } },
          { sleep: 0.5 },
          {
            emit: {
              type: "approval_request",
              correlationId: "c-next",
              toolName: "mcp__quarn__update_issue",
              input: { id: "qc-1", title: "Renamed" },
            },
          },
          { wait: { type: "approval_decision" } },
          { result: {} },
        ),
      ],
    );
    // A conversation long enough to scroll.
    const messages = Array.from({ length: 30 }, (_, n) =>
      n % 2 === 0
        ? chatMessage(`m${n + 1}`, "user", `Question ${n / 2}`)
        : chatMessage(`m${n + 1}`, "assistant", `Answer ${(n - 1) / 2}:\n\n${"A line of the answer. ".repeat(10)}`),
    );
    await rig.call("save_agent_session", {
      scopeKey: `project:${dir}`,
      session: { sdkSessionId: "sdk-follow", cost: 0, updatedAt: 1.7e12, messages },
    });
    const page = await rig.open(dir);
    try {
      await openSheet(page);
      await say(page, "What next?");
      const question = sheetOf(page).getByRole("group", { name: "Claude is asking" });
      await question.waitFor();
      await until(async () => (await distanceFromEnd(page)) < 2, "the question at the end of the list");

      await question.getByRole("button", { name: "Inbox" }).click();
      const card = sheetOf(page).getByRole("group", { name: "Claude wants to update an issue" });
      await card.waitFor();
      await until(async () => (await distanceFromEnd(page)) < 2, "the list at the card's end");
      // The card's buttons are in view, and the list does not offer to scroll to the latest.
      const view = (await page.locator("[data-chat-scroll]").boundingBox())!;
      const approve = (await card.getByRole("button", { name: "Approve" }).boundingBox())!;
      expect(approve.y + approve.height).toBeLessThanOrEqual(view.y + view.height);
      expect(await sheetOf(page).getByRole("button", { name: "Scroll to latest" }).count()).toBe(0);
      await expect(sheetOf(page).locator('[data-role="assistant"]').last().innerText()).resolves.toContain("answers: Inbox");
      await card.getByRole("button", { name: "Approve" }).click();
      await until(() => sidecarInput(dir).some((line) => line.type === "approval_decision"), "the decision at the sidecar");
    } finally {
      await page.close();
    }
  });

  it("shows the composer's placeholder in the language chosen while the page is open", async () => {
    const dir = rig.project("language-demo", [], []);
    const page = await rig.open(dir);
    try {
      // The sheet, and the composer in it, exist from the page's start, in English.
      const editor = page.locator('[data-agent-sheet="closed"] [role="textbox"]');
      await expect(editor.getAttribute("aria-label")).resolves.toBe("Ask about this project…");
      await page.getByRole("button", { name: /^Menu \(Ctrl\+,\)$/ }).click();
      await page.getByRole("menu").getByRole("button", { name: "DE", exact: true }).click();
      await page.getByRole("menu").getByText("Sprache", { exact: true }).waitFor();
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: /Claude-Chat öffnen/ }).click();
      const german = page
        .getByRole("dialog", { name: "Chat mit Claude" })
        .getByRole("textbox", { name: "Frag etwas zu diesem Projekt …" });
      await german.waitFor();
      await expect(german.locator("[data-placeholder]").getAttribute("data-placeholder")).resolves.toBe(
        "Frag etwas zu diesem Projekt …",
      );
    } finally {
      await page.evaluate(() => localStorage.removeItem("quarn.locale"));
      await page.close();
    }
  });

  it("marks a reply whose events the page's event stream lost as incomplete, also when stored", async () => {
    const dir = rig.project(
      "gap-demo",
      [],
      [
        ...turn(sessionInit("sdk-gap"), delta("The first part, "), { wait_file: "gap-reported" }, delta("the last part."), {
          result: {},
        }),
      ],
    );
    // The page's event stream, reachable for the test: the host's report of lost events is
    // delivered on it as the host sends it.
    const opened = await rig.open(dir, {
      beforeLoad: () => {
        const Native = window.EventSource;
        const sources: EventSource[] = [];
        (window as unknown as { __eventSources: EventSource[] }).__eventSources = sources;
        window.EventSource = class extends Native {
          constructor(url: string | URL, init?: EventSourceInit) {
            super(url, init);
            sources.push(this);
          }
        };
      },
    });
    try {
      await openSheet(opened);
      await say(opened, "Tell me");
      const reply = sheetOf(opened).locator('[data-role="assistant"]').last();
      await until(async () => (await reply.innerText()).includes("The first part"), "the first part of the reply");
      await opened.evaluate(() => {
        const [source] = (window as unknown as { __eventSources: EventSource[] }).__eventSources;
        const data = JSON.stringify({ event: "quarn://gap", payload: { from: 40, to: 52 } });
        source!.dispatchEvent(new MessageEvent("message", { data, lastEventId: "52" }));
      });
      writeFileSync(path.join(dir, "gap-reported"), "");
      await until(async () => (await reply.innerText()).includes("the last part."), "the rest of the reply");
      await sheetOf(opened).locator('[data-role="assistant"]').last().locator("[data-reply-incomplete]").waitFor();
      await expect(reply.getByRole("note").innerText()).resolves.toBe(
        "Part of this reply was lost on its way to the app; it may be incomplete.",
      );
      await until(async () => {
        const stored = (await rig.call("load_all_agent_sessions", {})) as Record<
          string,
          { messages: Array<{ role: string; incomplete?: boolean }> }
        >;
        return stored[`project:${dir}`]?.messages.at(-1)?.incomplete === true;
      }, "the mark in the stored conversation");
    } finally {
      await opened.close();
    }
  });
});
