// The issue results as command-menu entries. Each keystroke brings a new result list; the entries
// are keyed by project and issue, and an entry whose issue, terms and scope stayed the same is not
// drawn again (the hits by meaning joining the list later redraw only the rows they add).
import { memo, useCallback } from "react";
import { entryKey, issueIdOf, type SearchEntry } from "../corpus";
import { CommandItem } from "./command-menu";
import { ResultRow } from "./result-row";

/** The command-menu value of an issue's entry. */
export function issueOptionValue(entry: SearchEntry): string {
  return `issue:${entry.projectPath}:${issueIdOf(entry)}`;
}

interface IssueOptionProps {
  entry: SearchEntry;
  terms: readonly string[];
  showProject: boolean;
  onChoose: (entry: SearchEntry) => void;
}

const IssueOption = memo(function IssueOption({ entry, terms, showProject, onChoose }: IssueOptionProps) {
  // The command menu re-binds its select listener whenever this changes: keep it per entry.
  const onSelect = useCallback(() => onChoose(entry), [onChoose, entry]);
  return (
    <CommandItem value={issueOptionValue(entry)} data-issue-id={issueIdOf(entry)} onSelect={onSelect}>
      <ResultRow entry={entry} terms={terms} showProject={showProject} />
    </CommandItem>
  );
});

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
  return results.map((entry) => (
    <IssueOption key={entryKey(entry)} entry={entry} terms={terms} showProject={showProject} onChoose={onChoose} />
  ));
});
