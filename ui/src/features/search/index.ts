// Issue search and the search and command palette.
export { buildProjectCorpus, buildSearchCorpus, type SearchEntry } from "./corpus";
export { fuseRankings, type FusedId } from "./fusion";
export { highlightMatches, type HighlightSegment } from "./highlight";
export { lexicalSearch, type LexicalHit } from "./lexical";
export { splitTerms } from "./terms";
export { useDebouncedValue } from "./use-debounced-value";
export { useIssueSearch, type IssueSearchOptions } from "./use-issue-search";
export { useSemanticSearch } from "./use-semantic-search";
export { CommandPalette } from "./components/command-palette";
export { CommandPaletteProvider, useCommandPalette } from "./components/palette-provider";
export { CommandGroup, CommandInput, CommandItem, CommandList, CommandRoot, CommandSeparator } from "./components/command-menu";
export { HighlightedText } from "./components/result-row";
