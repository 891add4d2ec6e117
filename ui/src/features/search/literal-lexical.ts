// The lexical ranking written the plain way: every text lower-cased again for every query, ties
// broken by comparing titles with the locale's collation. The tests and the benchmark hold the
// fast path of lexical.ts against it.
import { shortId } from "../../lib/short-id";
import { issueIdOf, type SearchEntry } from "./corpus";
import type { LexicalHit } from "./lexical";
import { splitTerms } from "./terms";

function titleOf(entry: SearchEntry): string {
  return entry.issue.title ?? "";
}

export function literalLexicalSearch(corpus: readonly SearchEntry[], query: string, limit = 50): LexicalHit[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [];
  const terms = splitTerms(q);
  const hits: LexicalHit[] = [];
  for (const entry of corpus) {
    const id = issueIdOf(entry).toLowerCase();
    const short = shortId(issueIdOf(entry)).toLowerCase();
    const title = titleOf(entry).toLowerCase();
    const description = (entry.issue.description ?? "").toLowerCase();
    const haystack = id + "\n" + title + "\n" + description;
    if (!terms.every((term) => haystack.includes(term))) continue;
    let score = 0;
    if (id === q || short === q) score += 1000;
    if (title === q) score += 500;
    if (title.startsWith(q)) score += 200;
    if (terms.every((term) => title.includes(term))) score += 100;
    if (id.includes(q) || short.includes(q)) score += 80;
    if (title.includes(q)) score += 60;
    if (entry.issue.status !== "closed") score += 5;
    hits.push({ ...entry, score, terms });
  }
  hits.sort((a, b) => b.score - a.score || titleOf(a).localeCompare(titleOf(b)));
  return hits.slice(0, limit);
}
