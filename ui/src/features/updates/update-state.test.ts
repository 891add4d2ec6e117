import { describe, expect, it } from "vitest";
import { buttonVisible, hasNotes, mayCheck, progressPercent, type UpdatePhase } from "./update-state";

describe("progressPercent", () => {
  it.each([
    { downloaded: 333, total: 1000, pct: 33 },
    { downloaded: 335, total: 1000, pct: 34 },
    { downloaded: 0, total: 1000, pct: 0 },
    { downloaded: 1000, total: 1000, pct: 100 },
    { downloaded: 1500, total: 1000, pct: 100 },
    { downloaded: 10, total: null, pct: null },
    { downloaded: 10, total: 0, pct: null },
  ])("$downloaded of $total reads $pct", ({ downloaded, total, pct }) => {
    expect(progressPercent(downloaded, total)).toBe(pct);
  });
});

describe("phases", () => {
  const phases: UpdatePhase[] = ["idle", "checking", "up-to-date", "available", "downloading", "ready", "error"];
  it("show the button only when there is something to say, and check only when nothing is offered", () => {
    expect(phases.filter(buttonVisible)).toEqual(["available", "downloading", "ready", "error"]);
    expect(phases.filter(mayCheck)).toEqual(["idle", "checking", "up-to-date", "error"]);
  });
});

describe("hasNotes", () => {
  it.each([
    { notes: undefined, has: false },
    { notes: "", has: false },
    { notes: " \n\t ", has: false },
    { notes: "- fixed", has: true },
  ])("$notes", ({ notes, has }) => {
    expect(hasNotes(notes)).toBe(has);
  });
});
