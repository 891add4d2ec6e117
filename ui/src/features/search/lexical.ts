// Lexical search over the corpus, run on every keystroke. The lower-cased texts are computed once
// per corpus (kept beside the corpus array, and per issue object across corpora), which leaves
// one substring scan per term and entry for each keystroke, and collation compares only among
// the ties that reach the result.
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
  /** The titles as cached, for ordering ties. */
  rawTitles: string[];
}

export function rawTitle(entry: SearchEntry): string {
  return typeof entry.issue.title === "string" ? entry.issue.title : "";
}

export function lowerDescription(entry: SearchEntry): string {
  return typeof entry.issue.description === "string" ? entry.issue.description.toLowerCase() : "";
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
  return { ids, shorts, titles, descriptions, open, rawTitles };
}

const prepared = new WeakMap<readonly SearchEntry[], PreparedCorpus>();

/** Prepares the corpus ahead of the first keystroke (the palette does so when it opens). */
export function warmLexicalSearch(corpus: readonly SearchEntry[]): void {
  preparedFor(corpus);
}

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
  return firstByRank(found, scores, p.rawTitles, limit).map((i) => ({ ...corpus[i]!, score: scores[i]!, terms }));
}

// The locale's collation, as String.prototype.localeCompare without arguments uses it.
const collator = new Intl.Collator();

/**
 * The first `limit` of the found entries in ranking order: by score, then title, then corpus
 * position. Scores take few values, so the hits fall into a few groups; the titles are compared
 * only inside the groups that reach the result, and of the last one only its first few are kept
 * (so a keystroke that matches everything compares each title about once).
 */
function firstByRank(found: number[], scores: number[], titles: string[], limit: number): number[] {
  const groups = new Map<number, number[]>();
  for (const i of found) {
    const group = groups.get(scores[i]!);
    if (group) group.push(i);
    else groups.set(scores[i]!, [i]);
  }
  const byTitle = (a: number, b: number) => collator.compare(titles[a]!, titles[b]!) || a - b;
  const result: number[] = [];
  for (const score of [...groups.keys()].sort((a, b) => b - a)) {
    const group = groups.get(score)!;
    const room = limit - result.length;
    if (group.length <= room) result.push(...group.sort(byTitle));
    else result.push(...smallest(group, room, byTitle));
    if (result.length >= limit) break;
  }
  return result;
}

/** The `count` smallest items by `compare`, in order. */
function smallest(items: number[], count: number, compare: (a: number, b: number) => number): number[] {
  const best: number[] = [];
  for (const item of items) {
    if (best.length === count && compare(item, best[count - 1]!) >= 0) continue;
    let low = 0;
    let high = best.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (compare(item, best[mid]!) < 0) high = mid;
      else low = mid + 1;
    }
    best.splice(low, 0, item);
    if (best.length > count) best.pop();
  }
  return best;
}
