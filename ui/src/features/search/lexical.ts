// Lexical search over the corpus, run on every keystroke. The lower-cased texts and the titles'
// collation order are computed once per corpus (kept beside the corpus array, so a new corpus
// gets new ones), which leaves one substring scan per term and entry for each keystroke.
import { shortId } from "../../lib/short-id";
import { issueIdOf, type SearchEntry } from "./corpus";
import { splitTerms } from "./terms";

export interface LexicalHit extends SearchEntry {
  score: number;
  terms: string[];
}

export const POINTS = {
  idEquals: 1000,
  titleEquals: 500,
  titleStarts: 200,
  allTermsInTitle: 100,
  idContains: 80,
  titleContains: 60,
  notClosed: 5,
} as const;

interface PreparedCorpus {
  ids: string[];
  shorts: string[];
  titles: string[];
  haystacks: string[];
  open: Uint8Array;
  /** Position of each entry's title in the locale's collation order; equal titles share one. */
  titleRank: Int32Array;
}

export function rawTitle(entry: SearchEntry): string {
  return typeof entry.issue.title === "string" ? entry.issue.title : "";
}

export function lowerDescription(entry: SearchEntry): string {
  return typeof entry.issue.description === "string" ? entry.issue.description.toLowerCase() : "";
}

/** Collation ranks of the titles: sort the distinct titles once, then number them in order. */
function collationRanks(titles: string[]): Int32Array {
  const collator = new Intl.Collator();
  const distinct = [...new Set(titles)].sort(collator.compare);
  const rankOf = new Map<string, number>();
  let rank = 0;
  for (let i = 0; i < distinct.length; i++) {
    if (i > 0 && collator.compare(distinct[i - 1]!, distinct[i]!) !== 0) rank = i;
    rankOf.set(distinct[i]!, rank);
  }
  const ranks = new Int32Array(titles.length);
  for (let i = 0; i < titles.length; i++) ranks[i] = rankOf.get(titles[i]!)!;
  return ranks;
}

export function prepareCorpus(corpus: readonly SearchEntry[]): PreparedCorpus {
  const n = corpus.length;
  const ids = new Array<string>(n);
  const shorts = new Array<string>(n);
  const titles = new Array<string>(n);
  const haystacks = new Array<string>(n);
  const raw = new Array<string>(n);
  const open = new Uint8Array(n);
  for (let i = 0; i < n; i++) {
    const entry = corpus[i]!;
    const id = issueIdOf(entry).toLowerCase();
    const title = rawTitle(entry);
    ids[i] = id;
    shorts[i] = shortId(issueIdOf(entry)).toLowerCase();
    raw[i] = title;
    titles[i] = title.toLowerCase();
    haystacks[i] = `${id}\n${titles[i]}\n${lowerDescription(entry)}`;
    open[i] = entry.issue.status === "closed" ? 0 : 1;
  }
  return { ids, shorts, titles, haystacks, open, titleRank: collationRanks(raw) };
}

const prepared = new WeakMap<readonly SearchEntry[], PreparedCorpus>();

function preparedFor(corpus: readonly SearchEntry[]): PreparedCorpus {
  let value = prepared.get(corpus);
  if (!value) {
    value = prepareCorpus(corpus);
    prepared.set(corpus, value);
  }
  return value;
}

/** The conditions of the ranking table for one entry's lower-cased texts. */
export function lexicalScore(
  q: string,
  terms: readonly string[],
  id: string,
  short: string,
  title: string,
  open: boolean,
): number {
  let score = 0;
  if (id === q || short === q) score += POINTS.idEquals;
  if (title === q) score += POINTS.titleEquals;
  if (title.startsWith(q)) score += POINTS.titleStarts;
  if (terms.every((term) => title.includes(term))) score += POINTS.allTermsInTitle;
  if (id.includes(q) || short.includes(q)) score += POINTS.idContains;
  if (title.includes(q)) score += POINTS.titleContains;
  if (open) score += POINTS.notClosed;
  return score;
}

/**
 * The entries holding every term of the query, best first: by score, then by title in the
 * locale's collation order, then in corpus order; at most `limit` of them.
 */
export function lexicalSearch(corpus: readonly SearchEntry[], query: string, limit = 50): LexicalHit[] {
  const q = query.trim().toLowerCase();
  if (q === "" || limit <= 0) return [];
  const terms = splitTerms(q);
  const p = preparedFor(corpus);
  const found: number[] = [];
  const scores: number[] = [];
  outer: for (let i = 0; i < corpus.length; i++) {
    const haystack = p.haystacks[i]!;
    for (const term of terms) if (!haystack.includes(term)) continue outer;
    found.push(i);
    scores[i] = lexicalScore(q, terms, p.ids[i]!, p.shorts[i]!, p.titles[i]!, p.open[i] === 1);
  }
  found.sort((a, b) => scores[b]! - scores[a]! || p.titleRank[a]! - p.titleRank[b]! || a - b);
  const hits: LexicalHit[] = [];
  for (let r = 0; r < found.length && r < limit; r++) {
    const i = found[r]!;
    hits.push({ ...corpus[i]!, score: scores[i]!, terms });
  }
  return hits;
}
