import { describe, expect, it } from "vitest";
import type { AppState } from "../../lib/types";
import { buildProjectCorpus, buildSearchCorpus } from "./corpus";
import { fuseRankings, type Ranking } from "./fusion";
import { fuseSearchResults, indexCorpus } from "./issue-search";
import { lexicalSearch } from "./lexical";
import { entry } from "./test-corpus";

describe("rank fusion", () => {
  it.each<{ what: string; lists: Ranking[]; order: string[] }>([
    { what: "one list keeps its order", lists: [["a", "b", "c"]], order: ["a", "b", "c"] },
    {
      what: "an id in both lists outranks ids in one list at positions no better than its better one",
      lists: [
        ["x", "both"],
        ["y", "both"],
      ],
      order: ["both", "x", "y"],
    },
    {
      what: "lexical-only and semantic-only at the same position tie; the first list wins",
      lists: [["lex"], ["sem"]],
      order: ["lex", "sem"],
    },
    {
      what: "a semantic-only hit at position 0 ranks behind a lexical-only hit at position 0",
      lists: [["l1", "l2"], ["s1"]],
      order: ["l1", "s1", "l2"],
    },
    { what: "empty lists give nothing", lists: [[], []], order: [] },
    {
      what: "ids sharing one position get the same points and keep their order",
      lists: [["a"], [["p:x", "q:x"], "b"]],
      order: ["a", "p:x", "q:x", "b"],
    },
  ])("$what", ({ lists, order }) => {
    expect(fuseRankings(lists).map((fused) => fused.id)).toEqual(order);
  });

  it("adds 1 / (k + r + 1) per list", () => {
    const fused = fuseRankings([
      ["a", "b"],
      ["b", "a"],
    ]);
    expect(fused.map((item) => item.id)).toEqual(["a", "b"]);
    expect(fused[0]!.score).toBeCloseTo(1 / 61 + 1 / 62, 12);
    expect(fuseRankings([["a"]], 0)[0]!.score).toBe(1);
  });
});

function state(): AppState {
  const cache = (issues: { id: string; title: string }[]) => ({
    fetched_at: "",
    issues,
    blocked_ids: [],
    order: null,
    archived_ids: [],
  });
  return {
    dev_root: "/dev",
    projects: [
      { name: "alpha", path: "/dev/alpha" },
      { name: "alpha-clone", path: "/dev/alpha-clone" },
      { name: "gone", path: "/dev/gone" },
    ],
    ignored: ["/dev/gone"],
    issues: {
      "/dev/alpha": cache([
        { id: "qd-1", title: "Login page" },
        { id: "qd-2", title: "Board" },
      ]),
      "/dev/alpha-clone": cache([{ id: "qd-1", title: "Login page" }]),
      "/dev/gone": cache([{ id: "qd-9", title: "Login gone" }]),
      "/dev/unlisted": cache([{ id: "u-1", title: "Unlisted" }]),
    },
  };
}

const keys = (entries: { projectPath: string; issue: { id: string } }[]) =>
  entries.map((item) => `${item.projectPath}#${item.issue.id}`);

describe("the corpus", () => {
  it("holds the issues of the projects not ignored, named by their project", () => {
    const corpus = buildSearchCorpus(state());
    expect(keys(corpus)).toEqual(["/dev/alpha#qd-1", "/dev/alpha#qd-2", "/dev/alpha-clone#qd-1", "/dev/unlisted#u-1"]);
    expect(corpus.map((item) => item.projectName)).toEqual(["alpha", "alpha", "alpha-clone", "unlisted"]);
    expect(buildSearchCorpus(undefined)).toEqual([]);
  });

  it("of one project holds its issues, and none of an ignored project", () => {
    expect(keys(buildProjectCorpus(state(), "/dev/alpha-clone"))).toEqual(["/dev/alpha-clone#qd-1"]);
    expect(buildProjectCorpus(state(), "/dev/gone")).toEqual([]);
    expect(buildProjectCorpus(state(), "/dev/none")).toEqual([]);
  });
});

describe("lexical and semantic hits joined", () => {
  const corpus = buildSearchCorpus(state());
  const index = indexCorpus(corpus);

  it("lists an id that two projects hold once, as the later project's entry, lexical and semantic", () => {
    const lexical = lexicalSearch(corpus, "login");
    expect(lexical).toHaveLength(2);
    expect(keys(fuseSearchResults(index, lexical, [], 50))).toEqual(["/dev/alpha-clone#qd-1"]);
    const semantic = [
      { id: "qd-2", score: 0.9 },
      { id: "qd-1", score: 0.8 },
    ];
    expect(keys(fuseSearchResults(index, [], semantic, 50))).toEqual(["/dev/alpha#qd-2", "/dev/alpha-clone#qd-1"]);
    expect(keys(fuseSearchResults(index, lexical, semantic, 50))).toEqual(["/dev/alpha-clone#qd-1", "/dev/alpha#qd-2"]);
  });

  it("fills the limit with distinct issues when many ids are held twice", () => {
    const shared = Array.from({ length: 60 }, (_, n) => ({ id: `qs-${n}`, title: `Shared login ${n}` }));
    const twice: AppState = {
      ...state(),
      issues: {
        "/dev/alpha": { ...state().issues["/dev/alpha"]!, issues: shared },
        "/dev/alpha-clone": { ...state().issues["/dev/alpha-clone"]!, issues: shared },
      },
    };
    const both = buildSearchCorpus(twice);
    const semantic = shared.slice(0, 50).map((issue, n) => ({ id: issue.id, score: 1 - n / 100 }));
    const results = fuseSearchResults(indexCorpus(both), lexicalSearch(both, "login", 50), semantic, 50);
    expect(results).toHaveLength(50);
    expect(new Set(results.map((entry) => entry.issue.id)).size).toBe(50);
    expect(results.every((entry) => entry.projectPath === "/dev/alpha-clone")).toBe(true);
  });

  it("drops semantic hits the searched corpus does not hold, and stops at the limit", () => {
    const scoped = buildProjectCorpus(state(), "/dev/alpha");
    const semantic = [
      { id: "qd-9", score: 0.99 },
      { id: "elsewhere", score: 0.98 },
      { id: "qd-2", score: 0.5 },
      { id: "qd-1", score: 0.4 },
    ];
    expect(keys(fuseSearchResults(indexCorpus(scoped), [], semantic, 50))).toEqual(["/dev/alpha#qd-2", "/dev/alpha#qd-1"]);
    expect(keys(fuseSearchResults(indexCorpus(scoped), [], semantic, 1))).toEqual(["/dev/alpha#qd-2"]);
  });

  it("puts an issue both rankings hold before the lexical first, which only one holds", () => {
    const corpus = [
      entry({ id: "qd-crash", title: "Unrelated" }),
      entry({ id: "qd-2", title: "App crash on start" }),
      entry({ id: "qd-3", title: "Slow" }),
    ];
    const lexical = lexicalSearch(corpus, "crash");
    expect(lexical.map((hit) => hit.issue.id)).toEqual(["qd-crash", "qd-2"]);
    const fused = fuseSearchResults(
      indexCorpus(corpus),
      lexical,
      [
        { id: "qd-3", score: 0.9 },
        { id: "qd-2", score: 0.8 },
      ],
      50,
    );
    expect(fused.map((hit) => hit.issue.id)).toEqual(["qd-2", "qd-crash", "qd-3"]);
  });

  it("shows an issue that a cache lists twice once, as its later copy", () => {
    const corpus = [entry({ id: "qd-1", title: "Login, first copy" }), entry({ id: "qd-1", title: "Login, second copy" })];
    const fused = fuseSearchResults(indexCorpus(corpus), lexicalSearch(corpus, "login"), [{ id: "qd-1", score: 0.5 }], 50);
    expect(fused.map((hit) => hit.issue.title)).toEqual(["Login, second copy"]);
  });

  it("gives nothing when neither ranking has hits", () => {
    expect(fuseSearchResults(index, [], [], 50)).toEqual([]);
  });
});
