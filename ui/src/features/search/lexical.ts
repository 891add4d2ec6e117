// Lexical search over the corpus, run on every keystroke. The lower-cased texts and the titles'
// collation order are computed once per corpus (kept beside the corpus array), which leaves one
// substring scan per term and entry for each keystroke.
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
  descriptions: string[];
  open: Uint8Array;
  /** The raw titles, in corpus order. */
  rawTitles: string[];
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

interface PreparedIssue {
  id: string;
  short: string;
  title: string;
  description: string;
}

// Lower-cased texts per issue object: a new corpus after a write or a refresh holds mostly the
// same issue objects, whose texts are not lower-cased again. (Cached issue objects are never
// changed in place; a change makes a new object.)
const preparedIssues = new WeakMap<object, PreparedIssue>();

function prepareIssue(entry: SearchEntry): PreparedIssue {
  let value = preparedIssues.get(entry.issue);
  if (!value) {
    const id = issueIdOf(entry);
    value = {
      id: id.toLowerCase(),
      short: shortId(id).toLowerCase(),
      title: rawTitle(entry).toLowerCase(),
      description: lowerDescription(entry),
    };
    preparedIssues.set(entry.issue, value);
  }
  return value;
}

function sameTitles(a: readonly string[], b: readonly string[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// The last corpus prepared: when the next one has the same titles in the same order (a status
// change, say), its collation ranks are taken over instead of sorting the titles again.
let lastPrepared: PreparedCorpus | null = null;

export function prepareCorpus(corpus: readonly SearchEntry[]): PreparedCorpus {
  const n = corpus.length;
  const ids = new Array<string>(n);
  const shorts = new Array<string>(n);
  const titles = new Array<string>(n);
  const descriptions = new Array<string>(n);
  const rawTitles = new Array<string>(n);
  const open = new Uint8Array(n);
  for (let i = 0; i < n; i++) {
    const entry = corpus[i]!;
    const issue = prepareIssue(entry);
    ids[i] = issue.id;
    shorts[i] = issue.short;
    titles[i] = issue.title;
    descriptions[i] = issue.description;
    rawTitles[i] = rawTitle(entry);
    open[i] = entry.issue.status === "closed" ? 0 : 1;
  }
  const titleRank =
    lastPrepared && sameTitles(lastPrepared.rawTitles, rawTitles) ? lastPrepared.titleRank : collationRanks(rawTitles);
  lastPrepared = { ids, shorts, titles, descriptions, open, rawTitles, titleRank };
  return lastPrepared;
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
  // A term holds no white space, so it never spans the line breaks that join id, title and
  // description into the haystack: looking in each of the three is the same test.
  outer: for (let i = 0; i < corpus.length; i++) {
    const id = p.ids[i]!;
    const title = p.titles[i]!;
    const description = p.descriptions[i]!;
    for (const term of terms) {
      if (!title.includes(term) && !description.includes(term) && !id.includes(term)) continue outer;
    }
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
