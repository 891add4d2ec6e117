import fc from "fast-check";
import { describe, expect, it } from "vitest";
import type { SearchEntry } from "./corpus";
import { lexicalSearch, prepareFirstKeys, prepareLexicalSearch } from "./lexical";
import { literalLexicalSearch } from "./literal-lexical";
import { entry } from "./test-corpus";
import { looseIssue } from "../../lib/wire";

/** A search entry of an issue as the tracker printed it, in the form the interface receives it. */
const printed = (fields: { id: string; [key: string]: unknown }, projectPath?: string) => entry(looseIssue(fields)!, projectPath);

const ids = (hits: SearchEntry[]) => hits.map((hit) => hit.issue.id);

describe("lexical ranking", () => {
  it.each([
    {
      what: "an id equal to the query collects 1000 + 80 (+5 open)",
      corpus: [entry({ id: "qd-12", title: "Crash" })],
      query: "qd-12",
      scores: [1085],
    },
    {
      what: "a short id equal to the query collects the same, upper case folded",
      corpus: [entry({ id: "qd-12", title: "Crash" })],
      query: "  12 ",
      scores: [1085],
    },
    {
      what: "a title equal to the query collects 500, 200, 100 and 60",
      corpus: [entry({ id: "qd-1", title: "Login Page" })],
      query: "login page",
      scores: [865],
    },
    {
      what: "a closed issue scores 5 below an open one",
      corpus: [entry({ id: "qd-1", title: "Login page", status: "closed" }), entry({ id: "qd-2", title: "Login page" })],
      query: "login",
      ids: ["qd-2", "qd-1"],
      scores: [365, 360],
    },
    {
      what: "a term in the description and one in the title: found, without the all-in-title points",
      corpus: [entry({ id: "qd-1", title: "Page crashes", description: "The LOGIN button" })],
      query: "login page",
      scores: [5],
    },
    {
      what: "every term must occur somewhere",
      corpus: [entry({ id: "qd-1", title: "Page crashes", description: "nothing else" })],
      query: "login page",
      ids: [],
    },
    {
      what: "white space only finds nothing",
      corpus: [entry({ id: "qd-1", title: " " })],
      query: " \t\n",
      ids: [],
    },
    {
      what: "the id beats titles; then title start beats title contains",
      corpus: [
        entry({ id: "qd-7", title: "Something about drag" }),
        entry({ id: "qd-drag", title: "Unrelated" }),
        entry({ id: "qd-8", title: "Drag and drop" }),
      ],
      query: "drag",
      ids: ["qd-drag", "qd-8", "qd-7"],
      scores: [1085, 365, 165],
    },
    {
      what: "equal scores go by title in collation order (not code unit order), then corpus order",
      corpus: [
        entry({ id: "a-1", title: "zebra crash" }),
        entry({ id: "a-2", title: "Äpfel crash" }),
        entry({ id: "a-3", title: "apfel crash" }),
        entry({ id: "a-4", title: "zebra crash" }),
      ],
      query: "crash",
      ids: ["a-3", "a-2", "a-1", "a-4"],
    },
    {
      what: "a missing title and a non-text description count as empty",
      corpus: [printed({ id: "qd-3", description: 42 }), entry({ id: "qd-4", title: "qd" })],
      query: "qd",
      ids: ["qd-4", "qd-3"],
      scores: [945, 85],
    },
  ])("$what", ({ corpus, query, ids: wantedIds, scores }) => {
    const hits = lexicalSearch(corpus, query);
    if (wantedIds) expect(ids(hits)).toEqual(wantedIds);
    if (scores) expect(hits.map((hit) => hit.score)).toEqual(scores);
  });

  it("keeps the first limit hits and hands back the query's terms", () => {
    const corpus = Array.from({ length: 10 }, (_, n) => entry({ id: `qd-${n}`, title: `Fix ${n}` }));
    const hits = lexicalSearch(corpus, "FIX  qd", 3);
    expect(ids(hits)).toEqual(["qd-0", "qd-1", "qd-2"]);
    expect(hits[0]!.terms).toEqual(["fix", "qd"]);
    expect(hits[0]!.projectPath).toBe("/dev/alpha");
  });

  it("follows a new corpus (texts are prepared per corpus array)", () => {
    const first = [entry({ id: "qd-1", title: "Login" })];
    expect(ids(lexicalSearch(first, "login"))).toEqual(["qd-1"]);
    const second = [entry({ id: "qd-1", title: "Logout" })];
    expect(ids(lexicalSearch(second, "login"))).toEqual([]);
  });

  it("orders ties by the titles of the corpus searched, also when an earlier corpus had others", () => {
    const before = [entry({ id: "x-1", title: "b fix" }), entry({ id: "x-2", title: "a fix" })];
    expect(ids(lexicalSearch(before, "fix"))).toEqual(["x-2", "x-1"]);
    // Same ids and length, titles swapped: ranks from the earlier corpus would give the old order.
    const statusOnly = before.map((item) => ({ ...item, issue: { ...item.issue, status: "in_progress" } }));
    expect(ids(lexicalSearch(statusOnly, "fix"))).toEqual(["x-2", "x-1"]);
    const renamed = [entry({ id: "x-1", title: "a fix" }), entry({ id: "x-2", title: "c fix" })];
    expect(ids(lexicalSearch(renamed, "fix"))).toEqual(["x-1", "x-2"]);
  });
});

// Texts from a small alphabet, so that queries often match, plus characters whose case folding
// changes length or depends on context, and ones that collate alike.
const pieces = ["a", "b", "ab", "A", "B", " ", "-", "\n", "İ", "i", "ß", "SS", "Σ", "σ", "ς", "é", "e\u0301", "Ä", "ä"];
const text = fc.array(fc.constantFrom(...pieces), { maxLength: 8 }).map((parts) => parts.join(""));
const issue = fc.record({
  id: fc.oneof(text, fc.constantFrom("qd-1", "qd-ab", "x-A-b")),
  title: fc.option(text, { nil: undefined }),
  description: fc.option(fc.oneof(text, fc.constant<unknown>(7)), { nil: undefined }),
  status: fc.constantFrom("open", "closed", "in_progress"),
});
const corpusArb = fc.array(
  fc.tuple(issue, fc.constantFrom("/dev/alpha", "/dev/beta")).map(([fields, path]) => printed(fields, path)),
  { maxLength: 30 },
);

describe("the prepared fast path", () => {
  it("returns exactly what the plain implementation returns", () => {
    fc.assert(
      fc.property(corpusArb, text, fc.integer({ min: 1, max: 40 }), (corpus, query, limit) => {
        expect(lexicalSearch(corpus, query, limit)).toEqual(literalLexicalSearch(corpus, query, limit));
      }),
      { numRuns: 600 },
    );
  });

  it("keeps the plain order when many ties compete for the last places", () => {
    const big = fc.array(
      fc.tuple(issue, fc.constantFrom("/dev/alpha", "/dev/beta")).map(([fields, path]) => printed(fields, path)),
      { minLength: 50, maxLength: 200 },
    );
    fc.assert(
      fc.property(big, fc.constantFrom("a", "b", "A b", "-", "i"), fc.integer({ min: 1, max: 60 }), (corpus, query, limit) => {
        expect(lexicalSearch(corpus, query, limit)).toEqual(literalLexicalSearch(corpus, query, limit));
      }),
      { numRuns: 150 },
    );
  });

  it("answers several queries over one corpus like the plain implementation", () => {
    fc.assert(
      fc.property(corpusArb, fc.array(text, { minLength: 2, maxLength: 5 }), (corpus, queries) => {
        for (const query of queries) expect(lexicalSearch(corpus, query)).toEqual(literalLexicalSearch(corpus, query));
      }),
      { numRuns: 200 },
    );
  });
});

describe("one-character queries worked out ahead", () => {
  // More entries than the palette lists, many of them tied, so that a shorter list must be the
  // start of a longer one's order.
  const tied = Array.from({ length: 130 }, (_, n) =>
    entry({
      id: `qf-${n}`,
      title: ["a fix", "A fix", "b fix", "ab", "fix a", "Ä fix"][n % 6],
      description: n % 4 === 0 ? "c and 7" : "none",
      status: n % 5 === 0 ? "closed" : "open",
    }),
  );

  it.each([
    {
      what: "worked out ahead in slices",
      prepare: (corpus: SearchEntry[]) => {
        while (!prepareFirstKeys(corpus, () => false));
      },
    },
    { what: "worked out ahead at once", prepare: (corpus: SearchEntry[]) => prepareFirstKeys(corpus) },
    { what: "worked out when first asked", prepare: () => {} },
  ])("answer as the plain implementation for every limit, $what", ({ prepare }) => {
    const corpus = tied.map((item) => ({ ...item, issue: { ...item.issue } }));
    prepare(corpus);
    for (const query of ["a", "A", " b ", "c", "7", "ä", "-", "f"])
      for (const limit of [1, 8, 49, 50, 51, 130])
        expect(lexicalSearch(corpus, query, limit), `${query} ${limit}`).toEqual(literalLexicalSearch(corpus, query, limit));
  });

  it("works in slices: each call works out at least one query and says when all are there", () => {
    const corpus = tied.map((item) => ({ ...item, issue: { ...item.issue } }));
    let calls = 0;
    while (!prepareFirstKeys(corpus, () => false)) calls += 1;
    expect(calls).toBeGreaterThan(1);
    expect(prepareFirstKeys(corpus, () => false)).toBe(true);
  });

  it("answers as the plain implementation between longer queries, in any order", () => {
    const oneCharacter = fc.constantFrom("a", "b", "A", "ä", "i", "-", "σ", "1");
    fc.assert(
      fc.property(
        corpusArb,
        fc.boolean(),
        fc.array(fc.oneof(oneCharacter, text), { minLength: 1, maxLength: 6 }),
        (corpus, ahead, queries) => {
          if (ahead) prepareFirstKeys(corpus);
          for (const query of queries) expect(lexicalSearch(corpus, query, 8)).toEqual(literalLexicalSearch(corpus, query, 8));
        },
      ),
      { numRuns: 300 },
    );
  });
});

describe("a query typed key by key", () => {
  it("answers every key as the plain implementation, a key typed over it and the keys after included", () => {
    fc.assert(
      fc.property(corpusArb, fc.boolean(), text, text, fc.integer({ min: 1, max: 40 }), (corpus, ranked, typed, over, limit) => {
        // With the titles ranked ahead, the entries scored by their state alone are taken in title order.
        if (ranked) prepareLexicalSearch(corpus);
        const keys = [
          ...Array.from({ length: typed.length }, (_, k) => typed.slice(0, k + 1)),
          ...Array.from({ length: over.length }, (_, k) => over.slice(0, k + 1)),
        ];
        for (const query of keys)
          expect(lexicalSearch(corpus, query, limit), query).toEqual(literalLexicalSearch(corpus, query, limit));
      }),
      { numRuns: 300 },
    );
  });

  it("drops the entries an extended query no longer lets through", () => {
    const corpus = [
      entry({ id: "qg-1", title: "Login page" }),
      entry({ id: "qg-2", title: "Logo", description: "login" }),
      entry({ id: "qg-3", title: "Other", description: "log in" }),
    ];
    for (const [query, expected] of [
      ["lo", ["qg-1", "qg-2", "qg-3"]],
      ["log", ["qg-1", "qg-2", "qg-3"]],
      // Found by its description alone now: back to the open points.
      ["logi", ["qg-1", "qg-2"]],
      ["login ", ["qg-1", "qg-2"]],
      ["login p", ["qg-1"]],
      ["login px", []],
      ["l", ["qg-1", "qg-2", "qg-3"]],
    ] as const)
      expect(ids(lexicalSearch(corpus, query)), query).toEqual(expected);
  });
});

describe("hits found by their descriptions", () => {
  it("passes over entries that would come first by title but lack a term, and keeps the order", () => {
    const corpus = [
      entry({ id: "qd-1", title: "alpha", description: "nothing here" }),
      entry({ id: "qd-2", title: "beta", description: "the parser crashes" }),
      entry({ id: "qd-3", title: "Alpha", description: "a Parser" }),
      entry({ id: "qd-4", title: "gamma", description: "parser", status: "closed" }),
      entry({ id: "qd-5", title: "delta", description: "PARSER" }),
    ];
    expect(ids(lexicalSearch(corpus, "parser", 2))).toEqual(["qd-3", "qd-2"]);
    expect(ids(lexicalSearch(corpus, "parser"))).toEqual(["qd-3", "qd-2", "qd-5", "qd-4"]);
  });

  it("follows texts that changed in a new issue object of the same id, and ones that came back unchanged", () => {
    const before = [entry({ id: "qd-1", title: "Login", description: "crash on start" })];
    expect(ids(lexicalSearch(before, "crash"))).toEqual(["qd-1"]);
    const changed = [entry({ id: "qd-1", title: "Login", description: "hangs on start" })];
    expect(ids(lexicalSearch(changed, "crash"))).toEqual([]);
    const again = [entry({ id: "qd-1", title: "Login", description: "crash on start" })];
    expect(ids(lexicalSearch(again, "crash"))).toEqual(["qd-1"]);
  });

  it("answers the same, prepared ahead in slices or not", () => {
    const corpus = Array.from({ length: 1500 }, (_, n) =>
      entry({ id: `qd-${n}`, title: `Task ${n % 7}`, description: n % 3 === 0 ? "needs the parser" : "other" }),
    );
    let slices = 0;
    while (!prepareLexicalSearch(corpus, () => false)) slices += 1;
    expect(slices).toBeGreaterThan(1);
    expect(lexicalSearch(corpus, "parser task", 20)).toEqual(literalLexicalSearch(corpus, "parser task", 20));
  });
});

describe("a corpus prepared ahead, titles ranked", () => {
  it("returns exactly what the plain implementation returns", () => {
    fc.assert(
      fc.property(corpusArb, text, fc.integer({ min: 1, max: 40 }), (corpus, query, limit) => {
        while (!prepareLexicalSearch(corpus, () => false));
        expect(lexicalSearch(corpus, query, limit)).toEqual(literalLexicalSearch(corpus, query, limit));
      }),
      { numRuns: 400 },
    );
  });
});
