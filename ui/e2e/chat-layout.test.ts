// The chat's labels in a real browser at the window's default size and at a wide one: every word
// shows, none is cut with an ellipsis. Screenshots go to test-artifacts for a look.
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { artifacts, delta, openSheet, say, sessionInit, sheetOf, startChatRig, turn, type ChatRig } from "./chat-helpers";

let rig: ChatRig;
let dir: string;

beforeAll(async () => {
  rig = await startChatRig("chat-layout");
  // One conversation per window size: each sidecar start plays the same turn.
  dir = rig.project(
    "layout-demo",
    [
      { id: "qc-1", title: "Parser crash", status: "open", priority: 1, issue_type: "bug" },
      { id: "qc-2", title: "Faster board", status: "open", priority: 2, issue_type: "task" },
    ],
    turn(sessionInit("sdk-layout"), delta("Looked at it."), { result: { totalCostUsd: 0.0123 } }),
  );
}, 60_000);

afterAll(async () => {
  await rig?.stop();
});

interface Cut {
  label: string;
  text: string;
  scrollWidth: number;
  clientWidth: number;
}

/** Every element of `selector` on the page whose text is wider than its box. */
function cutLabels(page: Page, selector: string): Promise<Cut[]> {
  return page.locator(selector).evaluateAll(
    (elements, name) =>
      elements
        .filter((element) => (element as HTMLElement).offsetParent !== null)
        .map((element) => ({
          label: name,
          text: element.textContent ?? "",
          scrollWidth: element.scrollWidth,
          clientWidth: element.clientWidth,
        }))
        .filter((measure) => measure.scrollWidth > measure.clientWidth),
    selector,
  );
}

async function expectWhole(page: Page, selectors: string[]) {
  for (const selector of selectors) {
    // Each label is there to be measured.
    expect(await page.locator(selector).count(), selector).toBeGreaterThan(0);
    expect(await cutLabels(page, selector), selector).toEqual([]);
  }
}

const sizes = [
  { width: 1000, height: 720 },
  { width: 1440, height: 900 },
];

describe.each(sizes)("at $width × $height", (viewport) => {
  it("the project page's chat button, the sheet's header, switch and status show their words whole", async () => {
    await rig.call("clear_agent_session", { scopeKey: `project:${dir}` });
    const page = await rig.open(dir, { viewport });
    try {
      await expectWhole(page, ["[data-stub-label]"]);
      await expect(page.locator("[data-stub-label]").innerText()).resolves.toBe("Ask Claude about this project…");
      await openSheet(page);
      await expectWhole(page, ["[data-sheet-title]", "[data-sheet-project]", "[data-switch-label]"]);
      await say(page, "Have a look");
      await sheetOf(page).getByText("Looked at it.").waitFor();
      await sheetOf(page).getByText("claude-test · 1 skills").waitFor();
      await expectWhole(page, ["[data-switch-label]", "[data-composer-status]", "[data-composer-cost]"]);
      await sheetOf(page).getByRole("switch").click();
      await expectWhole(page, ["[data-switch-label]"]);
      await page.screenshot({ path: path.join(artifacts, `chat-layout-${viewport.width}-sheet.png`) });

      // The history menu and the mention picker, floating over the sheet.
      await sheetOf(page).getByRole("button", { name: "Past sessions" }).click();
      await page.getByRole("menu", { name: "Past sessions" }).waitFor();
      await page.screenshot({ path: path.join(artifacts, `chat-layout-${viewport.width}-history.png`) });
      await page.keyboard.press("Escape");
      await sheetOf(page).getByRole("textbox", { name: "Ask about this project…" }).click();
      await page.keyboard.type("See #Pars");
      await page.getByRole("option", { name: /Parser crash/ }).waitFor();
      await page.screenshot({ path: path.join(artifacts, `chat-layout-${viewport.width}-mention.png`) });
      await page.keyboard.press("Escape");

      await page.keyboard.press("Escape");
      await page.locator('[data-agent-sheet="closed"]').waitFor({ state: "attached" });
      await expect(page.locator("[data-stub-label]").innerText()).resolves.toBe("Claude active — continue the conversation");
      await expectWhole(page, ["[data-stub-label]"]);
      await page.screenshot({ path: path.join(artifacts, `chat-layout-${viewport.width}-page.png`) });
    } finally {
      await page.close();
    }
  });

  it("the issue chat's header shows its issue", async () => {
    const page = await rig.open(dir, { viewport });
    try {
      const url = new URL("/issue", rig.agentHost.host.origin);
      url.searchParams.set("path", dir);
      url.searchParams.set("id", "qc-1");
      await page.goto(url.toString());
      await page.getByRole("heading", { name: "Parser crash", level: 1 }).waitFor();
      await expectWhole(page, ["[data-stub-label]"]);
      await openSheet(page);
      await expect(page.locator("[data-sheet-scope]").innerText()).resolves.toBe(" › 1");
      await expectWhole(page, ["[data-sheet-title]", "[data-sheet-project]", "[data-sheet-scope]"]);
      // The temporary badge takes room from the same header line.
      await sheetOf(page)
        .getByRole("button", { name: /^Temporary session/ })
        .click();
      await sheetOf(page).getByText("Temporary", { exact: true }).waitFor();
      await expectWhole(page, ["[data-sheet-title]", "[data-sheet-project]", "[data-sheet-scope]"]);
      await page.screenshot({ path: path.join(artifacts, `chat-layout-${viewport.width}-issue.png`) });
    } finally {
      await page.close();
    }
  });
});
