// Lexical search over the corpus, run on every keystroke.
//
// The lower-cased ids and titles are computed once per issue and kept: across corpora for the
// same issue object, and for an issue whose texts came again unchanged in a new object (a
// refetched application state). They can be computed ahead, a slice at a time, in idle moments
// (`prepareLexicalSearch`), so that the first keystroke finds them ready.
//
// A keystroke scores every entry from its id and title alone: the description counts only for
// whether the entry is a hit at all. The entries are then taken group by group, best score first,
// and within a group in title order; an entry is looked for in its description only when it
// would otherwise take one of the places still open, so a query that matches most of the corpus
// reads a few hundred descriptions rather than every one. Descriptions are lower-cased when first
// read, and collation compares only among the ties that reach the result.
//
// A query that extends the last one scored (the next key typed) looks again only at the entries
// that one let through its first filter; the one-character queries (the first key of a search)
// keep their best hits, worked out ahead with the rest (`prepareFirstKeys`) or when first asked.
import { shortId } from "../../lib/short-id";
import { collationRanks, type CollationRanks } from "./collation-ranks";
import { issueIdOf, type SearchEntry } from "./corpus";
import { splitTerms } from "./terms";

export interface LexicalHit extends SearchEntry {
  score: number;
  terms: string[];
}

// The locale's collation, as String.prototype.localeCompare without arguments uses it.
const collator = new Intl.Collator();

export const POINTS = {
  idEquals: 1000,
  titleEquals: 500,
  titleStarts: 200,
  allTermsInTitle: 100,
  idContains: 80,
  titleContains: 60,
  notClosed: 5,
} as const;

export function rawTitle(entry: SearchEntry): string {
  return entry.issue.title ?? "";
}

function rawDescription(entry: SearchEntry): string {
  return entry.issue.description ?? "";
}

export function lowerDescription(entry: SearchEntry): string {
  return rawDescription(entry).toLowerCase();
}

interface PreparedIssue {
  rawId: string;
  rawTitle: string;
  rawDescription: string;
  id: string;
  short: string;
  title: string;
  /** Lower-cased when first read. */
  description: string | undefined;
}

// Lower-cased texts per issue object: a new corpus after a write holds mostly the same issue
// objects. (Cached issue objects are never changed in place; a change makes a new object.)
const byObject = new WeakMap<object, PreparedIssue>();
// And by project and id, for the same texts in a new object (every object is new after the
// application state is fetched again); used only when all three texts are equal. Cleared when it
// grows past twice the largest corpus prepared, so issues that went away do not pile up.
const byKey = new Map<string, PreparedIssue>();
let largestCorpus = 0;

function prepareIssue(entry: SearchEntry): PreparedIssue {
  const known = byObject.get(entry.issue);
  if (known) return known;
  const id = issueIdOf(entry);
  const title = rawTitle(entry);
  const description = rawDescription(entry);
  const key = `${entry.projectPath}\u0000${id}`;
  const same = byKey.get(key);
  let value: PreparedIssue;
  if (same && same.rawId === id && same.rawTitle === title && same.rawDescription === description) value = same;
  else {
    value = {
      rawId: id,
      rawTitle: title,
      rawDescription: description,
      id: id.toLowerCase(),
      short: shortId(id).toLowerCase(),
      title: title.toLowerCase(),
      description: undefined,
    };
    if (byKey.size >= 2 * Math.max(largestCorpus, 1000)) byKey.clear();
    byKey.set(key, value);
  }
  byObject.set(entry.issue, value);
  return value;
}

function descriptionOf(issue: PreparedIssue): string {
  issue.description ??= issue.rawDescription.toLowerCase();
  return issue.description;
}

interface PreparedCorpus {
  issues: PreparedIssue[];
  ids: string[];
  shorts: string[];
  titles: string[];
  open: Uint8Array;
  /** The titles as cached, for ordering ties. */
  rawTitles: string[];
  /** How many entries, from the start, have their ids and titles prepared. */
  ready: number;
  /** And how many their descriptions. */
  described: number;
  /** The titles' collation ranks, worked out ahead (started once the titles are prepared). */
  ranking: CollationRanks | null;
  /** The open and the closed entries in title order, once the ranks are there. */
  inTitleOrder: { open: Int32Array; closed: Int32Array } | null;
  scores: Int32Array;
  /** The best hits of one-character queries, worked out ahead or when first asked. */
  firstKeys: Map<string, RankedHits>;
  /** The query `scores` were last worked out for, and the entries it let through. */
  lastSearch: { q: string; through: number[] } | null;
}

/** Entries of the corpus, best first, with their scores. */
interface RankedHits {
  places: number[];
  scores: number[];
}

function emptyPrepared(n: number): PreparedCorpus {
  return {
    issues: new Array<PreparedIssue>(n),
    ids: new Array<string>(n),
    shorts: new Array<string>(n),
    titles: new Array<string>(n),
    open: new Uint8Array(n),
    rawTitles: new Array<string>(n),
    ready: 0,
    described: 0,
    ranking: null,
    inTitleOrder: null,
    scores: new Int32Array(n),
    firstKeys: new Map(),
    lastSearch: null,
  };
}

// Entries prepared between two looks at the clock.
const SLICE = 512;

/** Prepares entries from where the corpus stands; stops early once `more` says no (asked per slice). */
function prepareFrom(corpus: readonly SearchEntry[], p: PreparedCorpus, more: () => boolean): void {
  const n = corpus.length;
  while (p.ready < n) {
    const end = Math.min(n, p.ready + SLICE);
    for (let i = p.ready; i < end; i++) {
      const entry = corpus[i]!;
      const issue = prepareIssue(entry);
      p.issues[i] = issue;
      p.ids[i] = issue.id;
      p.shorts[i] = issue.short;
      p.titles[i] = issue.title;
      p.rawTitles[i] = issue.rawTitle;
      p.open[i] = entry.issue.status === "closed" ? 0 : 1;
    }
    p.ready = end;
    if (!more()) break;
  }
}

const prepared = new WeakMap<readonly SearchEntry[], PreparedCorpus>();

function partlyPrepared(corpus: readonly SearchEntry[]): PreparedCorpus {
  let value = prepared.get(corpus);
  if (!value) {
    value = emptyPrepared(corpus.length);
    prepared.set(corpus, value);
    largestCorpus = Math.max(largestCorpus, corpus.length);
  }
  return value;
}

/** The corpus with all its ids and titles prepared (what is left is prepared now). */
export function prepareCorpus(corpus: readonly SearchEntry[]): PreparedCorpus {
  const value = partlyPrepared(corpus);
  if (value.ready < corpus.length) prepareFrom(corpus, value, () => true);
  return value;
}

/** Lower-cases descriptions from where the corpus stands, while `more` says yes (asked per slice). */
function describeFrom(p: PreparedCorpus, more: () => boolean): void {
  const n = p.issues.length;
  while (p.described < n) {
    const end = Math.min(n, p.described + SLICE / 4);
    for (let i = p.described; i < end; i++) descriptionOf(p.issues[i]!);
    p.described = end;
    if (!more()) break;
  }
}

/**
 * Prepares the corpus ahead of the first keystroke, while `hasTime` says there is time (it is asked
 * after each slice of work); returns true once the whole corpus is prepared.
 */
export function prepareLexicalSearch(corpus: readonly SearchEntry[], hasTime: () => boolean = () => true): boolean {
  const value = partlyPrepared(corpus);
  const n = corpus.length;
  // Ids and titles, then the titles' ranks, then the descriptions; every call gets at least one
  // slice done.
  let moreNow = true;
  const more = () => {
    if (moreNow) {
      moreNow = false;
      return true;
    }
    return hasTime();
  };
  if (value.ready < n) prepareFrom(corpus, value, more);
  if (value.ready < n) return false;
  value.ranking ??= collationRanks(value.rawTitles, collator);
  if (!value.ranking.step(more)) return false;
  if (value.described < n) describeFrom(value, more);
  return value.described === n;
}

// The first key of a search is one character, and so is a key typed over a whole query: the best
// hits of these are worked out ahead, as many as the palette lists. One character matches most of
// the corpus, so these are the searches that score every entry in full.
const FIRST_KEYS = "abcdefghijklmnopqrstuvwxyz0123456789";
const FIRST_KEY_LIMIT = 50;

/**
 * Works out the hits of the one-character queries ahead, the corpus prepared first, while `hasTime`
 * says there is time (asked after each query); returns true once all are there.
 */
export function prepareFirstKeys(corpus: readonly SearchEntry[], hasTime: () => boolean = () => true): boolean {
  const p = prepareCorpus(corpus);
  // Every call works out at least one.
  let first = true;
  for (const key of FIRST_KEYS) {
    if (p.firstKeys.has(key)) continue;
    if (!first && !hasTime()) return false;
    first = false;
    p.firstKeys.set(key, rankedHits(corpus, p, key, [key], FIRST_KEY_LIMIT));
  }
  return true;
}

/** Prepares the whole corpus, descriptions included, ahead of the first keystroke. */
export function warmLexicalSearch(corpus: readonly SearchEntry[]): void {
  prepareLexicalSearch(corpus);
}

function holdsEvery(text: string, terms: readonly string[]): boolean {
  for (const term of terms) if (!text.includes(term)) return false;
  return true;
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
  if (holdsEvery(title, terms)) score += POINTS.allTermsInTitle;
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
  const p = prepareCorpus(corpus);
  let ranked: RankedHits;
  if (q.length === 1 && limit <= FIRST_KEY_LIMIT) {
    // The best hits of a longer list begin with those of a shorter one (the order is total).
    let kept = p.firstKeys.get(q);
    if (!kept) {
      kept = rankedHits(corpus, p, q, terms, FIRST_KEY_LIMIT);
      p.firstKeys.set(q, kept);
    }
    ranked = kept;
  } else ranked = rankedHits(corpus, p, q, terms, limit);
  const count = Math.min(limit, ranked.places.length);
  const hits: LexicalHit[] = new Array<LexicalHit>(count);
  for (let k = 0; k < count; k++) hits[k] = { ...corpus[ranked.places[k]!]!, score: ranked.scores[k]!, terms };
  return hits;
}

function rankedHits(
  corpus: readonly SearchEntry[],
  p: PreparedCorpus,
  q: string,
  terms: readonly string[],
  limit: number,
): RankedHits {
  const { issues, ids, shorts, titles, open, scores } = p;
  const n = corpus.length;
  // Every condition of the table but the open one needs the query's first term in the title or
  // the whole query in the id (the short id lies within the id); an entry with neither scores
  // the open points alone, and most entries are such for most queries.
  const lead = terms.length > 0 && q.includes(terms[0]!) ? terms[0]! : null;
  const high: number[] = [];
  // The entries that the lead term or the id let through, in corpus order. A query that extends
  // the last one scored lets through only entries that one let through (its first term holds the
  // last one's, and its text the last one's text), so only those are looked at again; every other
  // entry still has the open points alone from an earlier search.
  const last = p.lastSearch;
  const from = lead !== null && last !== null && q.startsWith(last.q) ? last.through : null;
  const through: number[] = [];
  const count = from === null ? n : from.length;
  for (let k = 0; k < count; k++) {
    const i = from === null ? k : from[k]!;
    const title = titles[i]!;
    const id = ids[i]!;
    if (lead !== null && !title.includes(lead) && !id.includes(q)) {
      scores[i] = open[i] === 1 ? POINTS.notClosed : 0;
      continue;
    }
    through.push(i);
    const score = lexicalScore(q, terms, id, shorts[i]!, title, open[i] === 1);
    scores[i] = score;
    if (score > POINTS.notClosed) high.push(i);
  }
  p.lastSearch = lead === null ? null : { q, through };
  // Whether the entry holds every term: in its id or title, or else in its description. A term
  // holds no white space, so it never spans the line breaks that join id, title and description
  // into the haystack: looking in each of the three is the same test.
  const isHit = (i: number) => {
    let description: string | null = null;
    for (const term of terms) {
      if (titles[i]!.includes(term) || ids[i]!.includes(term)) continue;
      description ??= descriptionOf(issues[i]!);
      if (!description.includes(term)) return false;
    }
    return true;
  };
  // The entries by score, best first: the few above the open points group by group, then every
  // open entry and every closed one that nothing else scored, each group in corpus order.
  const groups = new Map<number, number[]>();
  for (const i of high) {
    const group = groups.get(scores[i]!);
    if (group) group.push(i);
    else groups.set(scores[i]!, [i]);
  }
  const scored = [...groups.keys()].sort((a, b) => b - a).map((score) => groups.get(score)!);
  const scoring = (score: number) => {
    const group: number[] = [];
    for (let i = 0; i < n; i++) if (scores[i] === score) group.push(i);
    return group;
  };
  const ranks = p.ranking?.ranks() ?? null;
  const byTitle = ranks
    ? (a: number, b: number) => ranks[a]! - ranks[b]! || a - b
    : (a: number, b: number) => collator.compare(p.rawTitles[a]!, p.rawTitles[b]!) || a - b;
  const ordered = titleOrder(p, ranks);
  const result: number[] = [];
  for (const group of [...scored, POINTS.notClosed, 0]) {
    const room = limit - result.length;
    if (room <= 0) break;
    if (typeof group !== "number") result.push(...smallestHits(group, room, byTitle, isHit));
    // The two large groups, every open and every closed entry that nothing but its state scored,
    // are taken from the entries kept in title order: the first hits found are the ones listed.
    else if (ordered) firstHits(group === POINTS.notClosed ? ordered.open : ordered.closed, group, scores, room, isHit, result);
    else result.push(...smallestHits(scoring(group), room, byTitle, isHit));
  }
  return { places: result, scores: result.map((i) => scores[i]!) };
}

/**
 * The open and the closed entries, each in title order (ties in corpus order), worked out once
 * the ranks are there.
 */
function titleOrder(p: PreparedCorpus, ranks: Int32Array | null): PreparedCorpus["inTitleOrder"] {
  if (p.inTitleOrder || !ranks) return p.inTitleOrder;
  // A counting sort by rank: a rank is a place in the sorted list, so every rank is below n.
  const n = ranks.length;
  const starts = new Int32Array(n + 1);
  for (let i = 0; i < n; i++) starts[ranks[i]! + 1]! += 1;
  for (let r = 0; r < n; r++) starts[r + 1]! += starts[r]!;
  const sorted = new Int32Array(n);
  for (let i = 0; i < n; i++) sorted[starts[ranks[i]!]!++] = i;
  const open = sorted.filter((i) => p.open[i] === 1);
  const closed = sorted.filter((i) => p.open[i] === 0);
  p.inTitleOrder = { open, closed };
  return p.inTitleOrder;
}

/** Appends to `into` the first `count` entries of `order` that have `score` and are hits. */
function firstHits(
  order: Int32Array,
  score: number,
  scores: Int32Array,
  count: number,
  isHit: (i: number) => boolean,
  into: number[],
): void {
  let left = count;
  for (let k = 0; k < order.length && left > 0; k++) {
    const i = order[k]!;
    if (scores[i] !== score || !isHit(i)) continue;
    into.push(i);
    left -= 1;
  }
}

/**
 * The `count` smallest hits among `items` by `compare`, in order. An item is asked whether it is
 * a hit only when it would take a place among those kept so far.
 */
function smallestHits(
  items: number[],
  count: number,
  compare: (a: number, b: number) => number,
  isHit: (i: number) => boolean,
): number[] {
  const best: number[] = [];
  for (const item of items) {
    if (best.length === count && compare(item, best[count - 1]!) >= 0) continue;
    if (!isHit(item)) continue;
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
