import { describe, expect, it } from "vitest";
import { buildMentionResolver, mentionsToText, parseMentions, trimSegments, type MentionSegment } from "./mentions";
import { shortId } from "./short-id";
import type { Issue } from "./types";
import { looseIssue } from "./wire";

// As the issues arrive: the one without a text id is dropped on the way in.
const resolver = buildMentionResolver(
  [{ id: "proj-ab12", title: "Fix the parser" }, { id: "proj-12.3", title: "Dotted" }, { id: "proj-7" }, { id: 5 }]
    .map(looseIssue)
    .filter((issue): issue is Issue => issue !== null),
);
const lookup = (candidate: string) => resolver(candidate)?.id;
const mention = (short: string, id: string): MentionSegment => ({ type: "mention", shortId: short, id });
const text = (value: string): MentionSegment => ({ type: "text", value });

describe("parseMentions", () => {
  it.each<[string, MentionSegment[]]>([
    ["see #ab12 and x#ab12", [text("see "), mention("ab12", "proj-ab12"), text(" and x#ab12")]],
    ["#AB12 first", [mention("AB12", "proj-ab12"), text(" first")]],
    ["done in #7.", [text("done in "), mention("7", "proj-7"), text(".")]],
    ["split #12.3 here", [text("split "), mention("12.3", "proj-12.3"), text(" here")]],
    ["(#7)", [text("("), mention("7", "proj-7"), text(")")]],
    ["#7#7", [mention("7", "proj-7"), text("#7")]],
    ["unknown #zz9 stays", [text("unknown #zz9 stays")]],
    ["#ab12", [mention("ab12", "proj-ab12")]],
    ["", []],
    ["# 7 and #", [text("# 7 and #")]],
  ])("%j", (input, segments) => {
    const parsed = parseMentions(input, lookup);
    expect(parsed).toEqual(segments);
    expect(mentionsToText(parsed)).toBe(input);
  });

  it("never yields two text segments in a row", () => {
    const parsed = parseMentions("a #nope b #7 c #nope d", lookup);
    expect(parsed).toEqual([text("a #nope b "), mention("7", "proj-7"), text(" c #nope d")]);
  });

  it("keeps the last of two issues with the same short id", () => {
    const clash = buildMentionResolver([
      { id: "a-1", title: "first" },
      { id: "B-1", title: "second" },
    ]);
    expect(clash("1")?.id).toBe("B-1");
  });
});

describe("trimSegments", () => {
  it.each<[string, MentionSegment[], MentionSegment[]]>([
    ["blanks around", [text("  hello "), mention("7", "proj-7"), text(" \n")], [text("hello "), mention("7", "proj-7")]],
    ["only blanks", [text("  \n ")], []],
    [
      "mentions at both ends",
      [mention("7", "proj-7"), text(" x "), mention("7", "proj-7")],
      [mention("7", "proj-7"), text(" x "), mention("7", "proj-7")],
    ],
    ["empty", [], []],
  ])("%s", (_name, input, expected) => {
    const before = structuredClone(input);
    expect(trimSegments(input)).toEqual(expected);
    expect(input).toEqual(before);
  });
});

describe("shortId", () => {
  it.each([
    ["proj-12", "12"],
    ["a-b-c", "c"],
    ["abc", "abc"],
    ["trailing-", ""],
    [42, ""],
    [null, ""],
  ])("%j gives %j", (value, expected) => {
    expect(shortId(value)).toBe(expected);
  });
});
