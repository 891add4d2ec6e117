// @vitest-environment node
import { describe, expect, it } from "vitest";
import { metaText, shownDate } from "./dates";

describe("shownDate", () => {
  it("shows a readable date as day, short month and year, in full as date and time", () => {
    const value = "2025-03-10T09:30:00Z";
    const date = new Date(value);
    expect(shownDate(value, "en-GB")).toEqual({
      short: date.toLocaleDateString("en-GB", { day: "numeric", month: "short", year: "numeric" }),
      full: date.toLocaleString("en-GB"),
    });
    expect(shownDate("2025-03-10T12:00:00Z", "de-DE").short).toBe("10. März 2025");
  });

  it.each(["", "yesterday", "2025-13-45", "NaN"])("shows %j, which does not read as a date, as written", (value) => {
    expect(shownDate(value, "en-US")).toEqual({ short: value, full: value });
  });
});

describe("metaText", () => {
  it.each([
    ["ada", "ada"],
    ["", null],
    [0, "0"],
    [false, "false"],
    [null, null],
    [undefined, null],
    [{ name: "ada" }, null],
  ])("of %j is %j", (value, expected) => {
    expect(metaText(value)).toBe(expected);
  });
});
