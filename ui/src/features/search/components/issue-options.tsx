// The issue results as command-menu entries. Each keystroke brings a new result list; the entries
// are keyed by their place in the list, so a keystroke changes the rows already there (their
// texts and values) instead of taking every row down and putting up new ones, each of which the
// command menu would register and drop again. An entry whose issue, terms and scope stayed the
// same is not drawn again.
//
// The places of the rows in view are there from the moment the palette opens, hidden and out of
// the menu's reach while they hold no issue, so that the first keystroke of an opening fills rows
// already in place as every later one does. The rows in view are drawn with the keystroke; the
// rows below them follow once that frame is on screen.
import { memo, startTransition, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { afterFrame } from "../../../lib/idle-after-draw";
import { issueIdOf, type SearchEntry } from "../corpus";
import { CommandItem } from "./command-menu";
import { ResultRow } from "./result-row";

/**
 * Rows that fill the result list's greatest height, and one to spare: 24rem less the list's
 * padding and the group's heading hold eleven rows of 2rem, the last of them in part.
 */
export const ROWS_IN_VIEW = 12;

/** The command-menu value of an issue's entry. */
export function issueOptionValue(entry: SearchEntry): string {
  return `issue:${entry.projectPath}:${issueIdOf(entry)}`;
}

interface IssueOptionProps {
  /** Null for a place that holds no issue. */
  entry: SearchEntry | null;
  place: number;
  terms: readonly string[];
  showProject: boolean;
  onChoose: (entry: SearchEntry) => void;
}

// What an empty place draws: the row of an issue without texts.
const BLANK: SearchEntry = { issue: { id: "", title: "", status: "open" }, projectPath: "", projectName: "" };
const NO_TERMS: readonly string[] = [];

// A row below the list's view is neither laid out nor painted until it scrolls into view; it holds
// the height of a row meanwhile. The rows in view are laid out as they are: a row that skips its
// contents until the browser has found it on screen would be laid out a second time in the very
// frame that first shows it (as every row does at the first keystroke of an opening).
const OFF_VIEW_CLASS = "[contain-intrinsic-size:auto_2rem] [content-visibility:auto]";
const rowClass = (place: number) => (place < ROWS_IN_VIEW ? undefined : OFF_VIEW_CLASS);

const IssueOption = memo(function IssueOption({ entry, place, terms, showProject, onChoose }: IssueOptionProps) {
  // The command menu re-binds its select listener whenever this changes: one for the place, which
  // chooses the entry the place holds when it is selected.
  const held = useRef(entry);
  useLayoutEffect(() => {
    held.current = entry;
  });
  const onSelect = useCallback(() => {
    if (held.current) onChoose(held.current);
  }, [onChoose]);
  if (entry === null) {
    return (
      <CommandItem value={`empty:${place}`} disabled hidden onSelect={onSelect} className={rowClass(place)}>
        <ResultRow entry={BLANK} terms={NO_TERMS} showProject={showProject} />
      </CommandItem>
    );
  }
  return (
    <CommandItem value={issueOptionValue(entry)} data-issue-id={issueIdOf(entry)} onSelect={onSelect} className={rowClass(place)}>
      <ResultRow entry={entry} terms={terms} showProject={showProject} />
    </CommandItem>
  );
});

interface ResultList {
  results: readonly SearchEntry[];
  terms: readonly string[];
}

const NOTHING: ResultList = { results: [], terms: [] };

/**
 * `value` as it stood when the page last drew a frame after it changed: `initial` at first, then
 * each new value once the frame that shows the change has been drawn, in a render that gives way
 * to the next keystroke.
 */
function useAfterFrame<T>(value: T, initial: T): T {
  const [shown, setShown] = useState(initial);
  useEffect(() => {
    if (Object.is(shown, value)) return;
    return afterFrame(() => startTransition(() => setShown(value)));
  }, [value, shown]);
  return shown;
}

export const IssueOptions = memo(function IssueOptions({
  results,
  terms,
  showProject,
  onChoose,
}: {
  results: readonly SearchEntry[];
  terms: readonly string[];
  showProject: boolean;
  onChoose: (entry: SearchEntry) => void;
}) {
  const current = useMemo(() => ({ results, terms }), [results, terms]);
  const later = useAfterFrame(current, NOTHING);
  const option = (entry: SearchEntry | null, place: number, list: ResultList) => (
    <IssueOption key={place} entry={entry} place={place} terms={list.terms} showProject={showProject} onChoose={onChoose} />
  );
  const rows = [];
  for (let place = 0; place < ROWS_IN_VIEW; place++) rows.push(option(results[place] ?? null, place, current));
  // Below the view, each place keeps its row of the list before until the later render; a place
  // that list did not reach waits for it.
  const below = Math.min(results.length, later.results.length);
  for (let place = ROWS_IN_VIEW; place < below; place++) rows.push(option(later.results[place]!, place, later));
  return rows;
});
