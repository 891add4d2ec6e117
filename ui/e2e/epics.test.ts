// Epics on the project page in a real browser against the real back end and the tracker double:
// strips above the main board, sub-boards with their own layout, "Stop working", epic blocking.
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
  startBoardSession,
  type BoardSession,
  type DoubleIssue,
} from "./board-helpers";
import { until, WAIT_MS, type RunningHost } from "./host";

const task = (id: string, title: string, extra: Partial<DoubleIssue> = {}): DoubleIssue => ({
  id,
  title,
  status: "open",
  priority: 2,
  issue_type: "task",
  ...extra,
});

// The docs epic has three open children; the parser epic's child qd-7 waits on qd-9, an issue
// outside the epic, so the parser epic counts as blocked.
const mainIssues: DoubleIssue[] = [
  task("qd-1", "Docs overhaul", { issue_type: "epic" }),
  task("qd-2", "Guide", { parent: "qd-1" }),
  task("qd-3", "Reference", { parent: "qd-1" }),
  task("qd-4", "Examples", { parent: "qd-1" }),
  task("qd-5", "Parser rewrite", { issue_type: "epic" }),
  task("qd-6", "Tokens", { parent: "qd-5" }),
  task("qd-7", "Error recovery", { parent: "qd-5", dependencies: [{ depends_on_id: "qd-9", type: "blocks" }] }),
  task("qd-8", "Release notes"),
  task("qd-9", "Lexer spike"),
  task("qd-10", "CI cache", { status: "in_progress" }),
];

// An epic already in progress in a project whose main layout was never stored.
const freshIssues: DoubleIssue[] = [
  task("qd-1", "Open one"),
  task("qd-2", "Search epic", { issue_type: "epic", status: "in_progress" }),
  task("qd-3", "Index", { parent: "qd-2" }),
  task("qd-4", "Open two"),
  task("qd-5", "Running", { status: "in_progress" }),
];

// An epic whose child is an epic itself: only the top-level one gets a strip and a flight.
const motionIssues: DoubleIssue[] = [
  task("qd-1", "Motion epic", { issue_type: "epic" }),
  task("qd-2", "Child epic", { issue_type: "epic", parent: "qd-1" }),
  task("qd-3", "Grandchild", { parent: "qd-2" }),
  task("qd-4", "Loose task"),
];

let mainDir: string;
let freshDir: string;
let motionDir: string;
let host: RunningHost;
let session: BoardSession;
let page: Page;

async function open(dir: string, name: string) {
  await gotoProjectPage(page, host.origin, dir);
  await page.getByRole("heading", { name, level: 1 }).waitFor();
  await page.locator("[data-card-id]").first().waitFor();
}

const mainBoard = () => page.locator("[data-board-root]").last();
const subBoard = (epic: string) => page.locator(`[data-epic-board="${epic}"]`);
const mainCard = (id: string) => page.locator(`[data-board-root] [data-card-id="${id}"]`).last();

beforeAll(async () => {
  session = await startBoardSession("quarn-e2e-epics-", {
    "epic-demo": mainIssues,
    "epic-fresh": freshIssues,
    "epic-motion": motionIssues,
  });
  ({ host, page } = session);
  mainDir = session.dirs["epic-demo"]!;
  freshDir = session.dirs["epic-fresh"]!;
  motionDir = session.dirs["epic-motion"]!;
});

afterAll(async () => {
  await session?.stop();
});

describe("epics on the board", () => {
  it("an epic whose child is blocked from outside the epic shows as blocked, naming the child's blocker", async () => {
    await open(mainDir, "epic-demo");
    await page.locator('[data-strip="blocked"]').click();
    expect(await cardIds(page, "blocked")).toEqual(["qd-5"]);
    const epic = mainCard("qd-5");
    await expect(epic.getByRole("img", { name: "blocked by" }).count()).resolves.toBe(1);
    await expect(epic.innerText()).resolves.toMatch(/^7\b/m);
    await expect(epic.getByRole("button", { name: "9", exact: true }).getAttribute("title")).resolves.toBe("qd-9");
    // Children never show on the main board.
    for (const child of ["qd-2", "qd-6", "qd-7"])
      await expect(page.locator(`[data-card-id="${child}"]`).count()).resolves.toBe(0);
  });

  it("an epic moved to In Progress rises into a strip and opens its sub-board", async () => {
    await open(mainDir, "epic-demo");
    // The strip lives about 1.4 s before the sub-board takes its place: note that it came.
    await page.evaluate(() => {
      const seen = window as unknown as { stripSeen: boolean[] };
      seen.stripSeen = [];
      new MutationObserver(() => {
        if (document.querySelector('[data-epic-strip="qd-1"]')) seen.stripSeen.push(true);
      }).observe(document.body, { subtree: true, childList: true });
    });
    const target = await centreOf(page.locator('[data-column="in_progress"]'));
    await drag(page, mainCard("qd-1"), { x: target.x, y: target.box.y + target.box.height - 30 });
    await until(() => issueInStore(mainDir, "qd-1").status === "in_progress", "the double to hold the epic in progress");
    // The sub-board opens after the arrival, and the main board folds into its strip.
    await subBoard("qd-1").waitFor();
    expect(await page.evaluate(() => (window as unknown as { stripSeen: boolean[] }).stripSeen.length)).toBeGreaterThan(0);
    await page.getByRole("button", { name: /^Board Ready/ }).waitFor();
    expect(await cardIds(subBoard("qd-1"), "ready")).toEqual(["qd-2", "qd-3", "qd-4"]);
    await expect(
      subBoard("qd-1")
        .getByRole("heading", { name: /Docs overhaul/ })
        .count(),
    ).resolves.toBe(1);
  });

  it("a child dragged inside the sub-board keeps its place after a reload", async () => {
    await open(mainDir, "epic-demo");
    await subBoard("qd-1").waitFor();
    const first = await centreOf(subBoard("qd-1").locator('[data-card-id="qd-2"]'));
    await drag(page, subBoard("qd-1").locator('[data-card-id="qd-4"]'), { x: first.x, y: first.box.y + 4 });
    await until(async () => (await cardIds(subBoard("qd-1"), "ready"))[0] === "qd-4", "qd-4 on top of the sub-board");
    const order = await cardIds(subBoard("qd-1"), "ready");
    expect(order).toEqual(["qd-4", "qd-2", "qd-3"]);
    // The sub-board's layout lives in local storage; the tracker keeps no order of its own.
    const stored = await page.evaluate((key) => localStorage.getItem(key), `quarn.board.order::${mainDir}::qd-1`);
    expect(JSON.parse(stored!).ready).toEqual(order);

    await callsAnswered(page);
    await page.reload();
    await open(mainDir, "epic-demo");
    await subBoard("qd-1").waitFor();
    expect(await cardIds(subBoard("qd-1"), "ready")).toEqual(order);
  });

  it("'Stop working' with no stored main layout puts the epic on top of Ready and leaves every other card", async () => {
    await open(freshDir, "epic-fresh");
    expect(await cardIds(mainBoard(), "ready")).toEqual(["qd-1", "qd-4"]);
    await page.locator('[data-epic-strip="qd-2"]').getByRole("button").click();
    await subBoard("qd-2").waitFor();
    await subBoard("qd-2")
      .getByRole("button", { name: /Stop working/ })
      .click();
    await until(() => issueInStore(freshDir, "qd-2").status === "open", "the double to reopen the epic");
    await until(async () => (await cardIds(mainBoard(), "ready"))[0] === "qd-2", "the epic on top of Ready");
    expect(await cardIds(mainBoard(), "ready")).toEqual(["qd-2", "qd-1", "qd-4"]);
    expect(await cardIds(mainBoard(), "in_progress")).toEqual(["qd-5"]);
    // Nothing went to Inbox, and the strip animates away.
    await expect(page.locator('[data-strip="inbox"]').innerText()).resolves.toContain("0");
    await until(async () => (await page.locator("[data-epic-strip]").count()) === 0, "the strip to leave");

    await callsAnswered(page);
    await page.reload();
    await open(freshDir, "epic-fresh");
    expect(await cardIds(mainBoard(), "ready")).toEqual(["qd-2", "qd-1", "qd-4"]);
  });
});

interface MotionSample {
  strip: string;
  height: number;
  width: number;
  opacity: number;
}
interface Motion {
  samples: MotionSample[];
  /** Ids of flying card copies seen, each with whether an animation ran on it. */
  flights: { id: string; animated: boolean }[];
}

/** Samples every epic strip and every flying card copy on each animation frame. */
async function recordMotion() {
  await page.evaluate(() => {
    const motion: Motion = { samples: [], flights: [] };
    (window as unknown as { motion: Motion }).motion = motion;
    const sample = () => {
      for (const strip of document.querySelectorAll<HTMLElement>("[data-epic-strip]")) {
        const content = strip.firstElementChild as HTMLElement | null;
        motion.samples.push({
          strip: strip.dataset.epicStrip ?? "",
          height: strip.getBoundingClientRect().height,
          width: content?.getBoundingClientRect().width ?? 0,
          opacity: Number(content ? getComputedStyle(content).opacity : 0),
        });
      }
      for (const copy of document.body.querySelectorAll<HTMLElement>(":scope > [data-card-id]")) {
        motion.flights.push({ id: copy.dataset.cardId ?? "", animated: copy.getAnimations().length > 0 });
      }
      requestAnimationFrame(sample);
    };
    requestAnimationFrame(sample);
  });
}

const motion = () => page.evaluate(() => (window as unknown as { motion: Motion }).motion);

describe("epic arrival motion", () => {
  it("a top-level epic's card flies up and its strip rises, widens and fades in, then rests as its sub-board; a child epic started there gets none of it", async () => {
    await open(motionDir, "epic-motion");
    await recordMotion();
    const cardWidth = (await mainCard("qd-1").boundingBox())!.width;
    const target = await centreOf(page.locator('[data-column="in_progress"]'));
    await drag(page, mainCard("qd-1"), { x: target.x, y: target.box.y + target.box.height - 30 });
    await subBoard("qd-1").waitFor();
    await until(async () => (await page.locator("[data-epic-strip]").count()) === 0, "the strip to give way to the sub-board");

    const arrival = (await motion()).samples.filter((entry) => entry.strip === "qd-1");
    expect(arrival.length).toBeGreaterThan(5);
    // Closed and transparent at about a card's width first; open, opaque and full width later.
    expect(arrival[0]!.height).toBeLessThan(1);
    expect(arrival[0]!.opacity).toBe(0);
    expect(arrival[0]!.width).toBeLessThan(cardWidth + 30);
    const last = arrival[arrival.length - 1]!;
    expect(last.height).toBeGreaterThan(30);
    expect(last.opacity).toBe(1);
    expect(last.width).toBeGreaterThan(cardWidth + 50);
    // Transitions ran: the strip was seen part-open and half-faded.
    expect(arrival.some((entry) => entry.height > 1 && entry.height < last.height - 1)).toBe(true);
    expect(arrival.some((entry) => entry.opacity > 0 && entry.opacity < 1)).toBe(true);
    // The card's copy flew with an animation, and no copy is left once it ended.
    expect((await motion()).flights.some((flight) => flight.id === "qd-1" && flight.animated)).toBe(true);
    await expect(page.locator("body > [data-card-id]").count()).resolves.toBe(0);

    // The child epic, started inside the sub-board, neither flies nor gets a strip.
    await page.evaluate(() => {
      const current = (window as unknown as { motion: Motion }).motion;
      current.samples.length = 0;
      current.flights.length = 0;
    });
    // The sections' heights and the strip's fade have ended before the drag measures where to go.
    await until(
      () =>
        page.evaluate(
          () =>
            document
              .getAnimations()
              .filter((animation) => animation.playState === "running" && animation.effect?.getTiming().iterations !== Infinity)
              .length === 0,
        ),
      "the sub-board at rest",
    );
    const inProgress = await centreOf(subBoard("qd-1").locator('[data-column="in_progress"]'));
    await drag(page, subBoard("qd-1").locator('[data-card-id="qd-2"]'), { x: inProgress.x, y: inProgress.box.y + 40 });
    await until(
      () => issueInStore(motionDir, "qd-2").status === "in_progress",
      "the double to hold the child epic in progress",
      WAIT_MS,
      async () => {
        const columns = await subBoard("qd-1")
          .locator("[data-column]")
          .evaluateAll((columns) =>
            columns.map((column) => {
              const ids = [...column.querySelectorAll<HTMLElement>("[data-card-id]")].map((card) => card.dataset.cardId);
              return `${(column as HTMLElement).dataset.column}: ${ids.join(" ")}`;
            }),
          );
        return `the sub-board shows ${columns.join("; ")}`;
      },
    );
    // An arrival is set off when the move is made, before the status is written; the card is
    // drawn in its new column with it. Once it is and more frames have been drawn than a strip
    // or a flying copy needs to show, none of them will come.
    await until(
      async () => (await cardIds(subBoard("qd-1"), "in_progress")).join() === "qd-2",
      "the child epic drawn in progress",
    );
    await frames(page, 30);
    const after = await motion();
    expect(after.samples.filter((entry) => entry.strip === "qd-2")).toEqual([]);
    expect(after.flights.filter((flight) => flight.id === "qd-2")).toEqual([]);
    expect(await cardIds(subBoard("qd-1"), "in_progress")).toEqual(["qd-2"]);
  });
});
