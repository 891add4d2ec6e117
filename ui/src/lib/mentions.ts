// Issue mentions in text: "#" and a short id (letters and digits, with optional inner points),
// counted only at the start of the text or after a character that is not an ASCII letter or digit.
import { shortId } from "./short-id";
import type { Issue } from "./types";

export const MENTION_PATTERN = /#([A-Za-z0-9]+(?:\.[A-Za-z0-9]+)*)/g;

export type MentionSegment = { type: "text"; value: string } | { type: "mention"; shortId: string; id: string };

/** Answers the id a candidate stands for, or null when it is no mention. */
export type MentionLookup = (shortId: string) => string | null | undefined;

export type MentionResolver = (shortId: string) => Issue | undefined;

const ALNUM = /[A-Za-z0-9]/;

function pushText(segments: MentionSegment[], value: string): void {
  if (!value) return;
  const last = segments[segments.length - 1];
  if (last?.type === "text") last.value += value;
  else segments.push({ type: "text", value });
}

export function parseMentions(text: string, resolve: MentionLookup): MentionSegment[] {
  const segments: MentionSegment[] = [];
  let cursor = 0;
  for (const match of text.matchAll(MENTION_PATTERN)) {
    const start = match.index;
    if (start > 0 && ALNUM.test(text.charAt(start - 1))) continue;
    const candidate = match[1] ?? "";
    const id = resolve(candidate);
    if (id === null || id === undefined) continue;
    pushText(segments, text.slice(cursor, start));
    segments.push({ type: "mention", shortId: candidate, id });
    cursor = start + match[0].length;
  }
  pushText(segments, text.slice(cursor));
  return segments;
}

export function mentionsToText(segments: readonly MentionSegment[]): string {
  return segments.map((segment) => (segment.type === "text" ? segment.value : `#${segment.shortId}`)).join("");
}

/** Removes blank text from both ends; a mention at an end stops the trimming there. */
export function trimSegments(segments: readonly MentionSegment[]): MentionSegment[] {
  const out = segments.map((segment) => ({ ...segment }));
  while (out.length > 0) {
    const first = out[0]!;
    if (first.type !== "text") break;
    first.value = first.value.trimStart();
    if (first.value) break;
    out.shift();
  }
  while (out.length > 0) {
    const last = out[out.length - 1]!;
    if (last.type !== "text") break;
    last.value = last.value.trimEnd();
    if (last.value) break;
    out.pop();
  }
  return out;
}

export function buildMentionResolver(issues: readonly Issue[]): MentionResolver {
  const byShortId = new Map<string, Issue>();
  for (const issue of issues) byShortId.set(shortId(issue.id).toLowerCase(), issue);
  return (candidate) => byShortId.get(candidate.toLowerCase());
}

export const resolveNothing: MentionResolver = () => undefined;
