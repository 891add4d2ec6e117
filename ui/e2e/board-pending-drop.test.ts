// A drop whose writes are still pending, in a real browser: the tracker's list, asked for when the
// page opened, may come back in the meantime, and the dropped card stays where it was dropped.
import { existsSync, writeFileSync } from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  callsAnswered,
  cardIds,
  centreOf,
  drag,
  frames,
  gotoProjectPage,
  issueInStore,
  openCards,
  startBoardSession,
  type BoardSession,
} from "./board-helpers";
import { ipc, until } from "./host";

let session: BoardSession;
let page: Page;
let projectDir: string;

const column = (key: string) => page.locator(`[data-column="${key}"]`);
const card = (id: string) => page.locator(`[data-card-id="${id}"]`);
const control = (entries: Record<string, unknown>) =>
  writeFileSync(path.join(projectDir, ".quarn", "double-control.json"), JSON.stringify(entries));

/**
 * Opens the project page while the tracker's list is held back: the board is drawn from the
 * stored cache, and the list's answer comes only once `release` is called.
 */
async function openWithListHeld(name: string): Promise<() => Promise<void>> {
  const started = path.join(session.devRoot, `${name}.started`);
  const gate = path.join(session.devRoot, `${name}.gate`);
  control({ list: { started_file: started, block_until: gate, once: true } });
  await gotoProjectPage(page, session.host.origin, projectDir);
  await column("ready").locator("[data-card-id]").first().waitFor();
  await until(() => existsSync(started), "the page's list to be asked for");
  return async () => {
    const answered = page.waitForResponse(
      (response) =>
        new URL(response.url()).pathname === "/ipc" &&
        (JSON.parse(response.request().postData() ?? "{}") as { cmd?: string }).cmd === "list_issues",
    );
    writeFileSync(gate, "");
    await (await answered).finished();
    // The answer is taken in and drawn within the next frames.
    await frames(page, 2);
  };
}

beforeAll(async () => {
  session = await startBoardSession("quarn-e2e-pending-", { "pending-demo": openCards(4) });
  page = session.page;
  projectDir = session.dirs["pending-demo"]!;
  // A first visit stores the project's cache, which later visits draw from at once; the board's
  // layout is stored too, as it is once the user has moved a card.
  await gotoProjectPage(page, session.host.origin, projectDir);
  await column("ready").locator("[data-card-id]").first().waitFor();
  await callsAnswered(page);
  const order = { inbox: [], ready: ["qd-4", "qd-3", "qd-2", "qd-1"], in_progress: [], done: [] };
  expect((await ipc(session.host, "set_board_order", { projectPath: projectDir, order })).ok).toBe(true);
});

afterAll(async () => {
  await session?.stop();
});

describe("a drop while the page's list is on its way", () => {
  it("a card dropped on Done stays there while the close dialog is open and the list comes back", async () => {
    const release = await openWithListHeld("done");
    const done = await centreOf(page.locator('[data-strip="done"]'));
    await drag(page, card("qd-2"), { x: done.x, y: done.y });
    const dialog = page.getByRole("dialog", { name: "Close issue" });
    await dialog.waitFor();
    await until(async () => (await cardIds(page, "done")).includes("qd-2"), "qd-2 to show in Done");

    await release();
    expect(await cardIds(page, "done")).toContain("qd-2");
    expect(await cardIds(page, "ready")).not.toContain("qd-2");
    expect(await dialog.isVisible()).toBe(true);

    await dialog.getByRole("textbox").fill("done while the list was slow");
    await dialog.getByRole("button", { name: "Close issue" }).click();
    await until(() => issueInStore(projectDir, "qd-2").status === "closed", "the double to close qd-2");
    await callsAnswered(page);
  });

  it("a card moved to In Progress stays there while its status write is under way and the list comes back", async () => {
    const release = await openWithListHeld("move");
    // The status write waits too, so the list's answer comes while the card is still pending.
    const statusGate = path.join(session.devRoot, "move-status.gate");
    control({ status: { block_until: statusGate, once: true } });
    const target = await centreOf(column("in_progress"));
    await drag(page, card("qd-3"), { x: target.x, y: target.box.y + 40 });
    await until(async () => (await card("qd-3").getAttribute("aria-busy")) === "true", "qd-3 to be pending");
    expect(await cardIds(page, "in_progress")).toEqual(["qd-3"]);

    await release();
    expect(await cardIds(page, "in_progress")).toEqual(["qd-3"]);
    expect(await card("qd-3").getAttribute("aria-busy")).toBe("true");

    writeFileSync(statusGate, "");
    await until(async () => (await card("qd-3").getAttribute("aria-busy")) === null, "pending to end");
    expect(issueInStore(projectDir, "qd-3").status).toBe("in_progress");
    expect(await cardIds(page, "in_progress")).toEqual(["qd-3"]);
  });
});
