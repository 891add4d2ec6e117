/*
 * Tests the semantic search command and the helpers behind it. build_docs turns each project's
 * issue cache into one document per string id. docs_match and docs_for decide whether a remembered
 * document list still fits the caches. The semantic_search command embeds the documents with a
 * tiny model and ranks them against the query. SearchShell registers a temporary Store, EmbedIndex
 * and Embedder in a TestShell, so each test writes caches through the store, calls the command,
 * and then inspects embeddings.json and the passages the model was asked to embed.
 */
#include "commands/search.h"
#include "commands/board.h"
#include "commands/issues.h"
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "commands/board.h"
#include "commands/issues.h"
#include "embed.h"
#include "embed/tokenizer.h"
#include "embed_fixtures.h"
#include "index/index.h"
#include "store/store.h"
#include "test_support.h"

using namespace quarn;
using quarn::testing::read_file;
using quarn::testing::TempDir;
using quarn::testing::TestShell;

namespace {

// Parses a JSON array literal into the cache's issues, keeping each element as raw json, so tests
// can give ids and fields of any type, including numbers, nulls or none at all.
IssueCache cache_of(const char* issues_json) {
  IssueCache c;
  c.issues = json::parse(issues_json).get<std::vector<json>>();
  return c;
}

}  // namespace

TEST(SearchDocs, OneDocumentPerIssueWithAStringId) {
  std::map<std::string, IssueCache> issues;
  // Only entries with a string id give a document, so the numeric id 5 and the id-less entry are
  // skipped. The text is the title, a newline, then the description. A non-string title such as
  // qn-4's 7 counts as empty, giving "\nonly body", while an empty or null description drops the
  // newline.
  issues["/a"] = cache_of(R"([
    {"id":"qn-1","title":"Login","description":"Crashes on submit"},
    {"id":"qn-2","title":"Board","description":""},
    {"id":"qn-3"},
    {"id":"qn-4","title":7,"description":"only body"},
    {"id":5,"title":"numeric id"},
    {"title":"no id"},
    {"id":"qn-6","title":"t","description":null}
  ])");
  // The same id under another project still gives its own document, and documents follow the map's
  // key order, so all of /a's come before /b's.
  issues["/b"] = cache_of(R"([{"id":"qn-1","title":"Same id elsewhere"}])");
  auto docs = build_docs(issues);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& d : docs) got.emplace_back(d.id, d.text);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"qn-1", "Login\nCrashes on submit"},
                                                                   {"qn-2", "Board"},
                                                                   {"qn-3", ""},
                                                                   {"qn-4", "\nonly body"},
                                                                   {"qn-6", "t"},
                                                                   {"qn-1", "Same id elsewhere"}}));
  // A list built from these very caches always matches them.
  EXPECT_TRUE(docs_match(docs, issues));
  // Paths are compared exactly, so a trailing slash or an unknown path gives an empty set. The ids
  // are those that made documents, which leaves out 5 and the id-less entry.
  EXPECT_EQ(project_issue_ids(issues, "/a"), (std::unordered_set<std::string>{"qn-1", "qn-2", "qn-3", "qn-4", "qn-6"}));
  EXPECT_TRUE(project_issue_ids(issues, "/a/").empty());
  EXPECT_TRUE(project_issue_ids(issues, "/missing").empty());
}

TEST(SearchDocs, RememberedDocumentsMatchOnlyTheCachesThatGiveThem) {
  std::map<std::string, IssueCache> before;
  before["/a"] = cache_of(R"([{"id":"qn-1","title":"Login","description":"Crashes"},{"id":"qn-2","title":"Board"}])");
  before["/b"] = cache_of(R"([{"id":"qn-1","title":"Elsewhere"},{"id":9}])");
  const auto docs = build_docs(before);
  // Each case replaces both caches. The expected results show that the comparison is on the
  // resulting document ids and texts in order: fields outside title and description, and entries
  // without a string id, may change freely, and "Login\nCrashes" as one title gives the same text
  // as title plus description.
  const struct {
    const char* what;
    const char* a;
    const char* b;
    bool matches;
  } cases[] = {
      {"unchanged", R"([{"id":"qn-1","title":"Login","description":"Crashes"},{"id":"qn-2","title":"Board"}])",
       R"([{"id":"qn-1","title":"Elsewhere"},{"id":9}])", true},
      {"other fields changed",
       R"([{"id":"qn-1","title":"Login","description":"Crashes","status":"closed"},{"id":"qn-2","title":"Board"}])",
       R"([{"id":"qn-1","title":"Elsewhere"},{"id":10,"title":"x"}])", true},
      {"the same text split otherwise",
       R"([{"id":"qn-1","title":"Login\nCrashes"},{"id":"qn-2","title":"Board","description":""}])",
       R"([{"id":"qn-1","title":"Elsewhere"}])", true},
      {"title edited", R"([{"id":"qn-1","title":"Login!","description":"Crashes"},{"id":"qn-2","title":"Board"}])",
       R"([{"id":"qn-1","title":"Elsewhere"}])", false},
      {"description edited",
       R"([{"id":"qn-1","title":"Login","description":"Crashes!"},{"id":"qn-2","title":"Board"}])",
       R"([{"id":"qn-1","title":"Elsewhere"}])", false},
      {"description added",
       R"([{"id":"qn-1","title":"Login","description":"Crashes"},{"id":"qn-2","title":"Board","description":"x"}])",
       R"([{"id":"qn-1","title":"Elsewhere"}])", false},
      {"id changed", R"([{"id":"qn-1","title":"Login","description":"Crashes"},{"id":"qn-3","title":"Board"}])",
       R"([{"id":"qn-1","title":"Elsewhere"}])", false},
      {"issue gone", R"([{"id":"qn-1","title":"Login","description":"Crashes"}])",
       R"([{"id":"qn-1","title":"Elsewhere"}])", false},
      {"issue added", R"([{"id":"qn-1","title":"Login","description":"Crashes"},{"id":"qn-2","title":"Board"}])",
       R"([{"id":"qn-1","title":"Elsewhere"},{"id":"qn-5"}])", false},
      {"order changed", R"([{"id":"qn-2","title":"Board"},{"id":"qn-1","title":"Login","description":"Crashes"}])",
       R"([{"id":"qn-1","title":"Elsewhere"}])", false},
  };
  for (const auto& c : cases) {
    std::map<std::string, IssueCache> now;
    now["/a"] = cache_of(c.a);
    now["/b"] = cache_of(c.b);
    EXPECT_EQ(docs_match(docs, now), c.matches) << c.what;
  }
  // Without /b the cached documents outnumber the caches, so there is no match. Documents against
  // an empty map also fail, while two empty sides match.
  std::map<std::string, IssueCache> project_gone;
  project_gone["/a"] = before["/a"];
  EXPECT_FALSE(docs_match(docs, project_gone));
  EXPECT_FALSE(docs_match(docs, {}));
  EXPECT_TRUE(docs_match({}, {}));
}

TEST(SearchQuery, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode_space("  login \t"), "login");
  // Ideographic space, no-break space, paragraph separator and a newline are all trimmed along
  // with ASCII space, and the multi-byte letters between them stay whole.
  EXPECT_EQ(trim_unicode_space("\u3000\u00a0Größe schließen\u2029\n"), "Größe schließen");
  // Only the ends are trimmed: an em space between words stays.
  EXPECT_EQ(trim_unicode_space("a \u2003 b"), "a \u2003 b");
  // Text made only of white space, here a medium mathematical space with CR LF, trims to empty.
  EXPECT_EQ(trim_unicode_space(" \u205f\r\n"), "");
  EXPECT_EQ(trim_unicode_space(""), "");
}

namespace {

// The tiny model, recording every passage it is asked to embed (queries are not recorded).
ModelLoader recording_passages(std::shared_ptr<std::vector<std::string>> passages) {
  // Wraps the real loader. A load error is passed on unchanged. On success, each text that begins
  // with "passage: " is appended to the shared vector, and then the inner model embeds the whole
  // batch, queries included.
  return [passages](const EmbedderConfig& config) -> Result<EmbedFn> {
    auto model = load_e5_model(config);
    if (!model) return model;
    return EmbedFn([passages, inner = std::move(*model)](const std::vector<std::string>& texts) {
      for (const auto& t : texts)
        if (t.rfind("passage: ", 0) == 0) passages->push_back(t);
      return inner(texts);
    });
  };
}

// Each instance owns its own temporary directory, and the three services are put in the shell's
// registry, where semantic_search finds them. The loader parameter lets a test swap in a recording
// or failing model.
struct SearchShell {
  TempDir tmp;
  TestShell shell{tmp.path()};
  std::shared_ptr<Store> store;
  std::shared_ptr<Embedder> embedder;
  std::shared_ptr<EmbedIndex> index;

  explicit SearchShell(ModelLoader loader = load_e5_model) {
    store = *Store::load(tmp.path());
    EmbedderConfig config;
    config.cache_dir = tmp.path() / "models";
    config.hub.base_url = "http://127.0.0.1:9";  // the tiny model is put into the cache instead
    quarn::testing::install_tiny_model(config.hub, config.cache_dir);
    embedder = std::make_shared<Embedder>(config, std::move(loader));
    // The index is loaded from the same directory as the store; indexed_ids later reads
    // embeddings.json from that directory.
    index = EmbedIndex::load(tmp.path());
    shell.ctx.registry.manage<Store>(store);
    shell.ctx.registry.manage<EmbedIndex>(index);
    shell.ctx.registry.manage<Embedder>(embedder);
  }

  void cache(const std::string& project, const std::string& issues_json) {
    // An ASSERT inside a void helper returns only from the helper on failure, so the calling test
    // goes on running.
    ASSERT_TRUE(store->mutate([&](AppState& s) { s.issues[project] = cache_of(issues_json.c_str()); }).ok());
  }

  // A failed command is reported, but its JSON is still parsed and returned, so the caller can see
  // the error text.
  json search(const std::string& args) {
    Answer a = shell.call("semantic_search", args);
    EXPECT_TRUE(a.ok) << a.json;
    return json::parse(a.json);
  }

  // Reads the file from disk rather than the index in memory. A missing or unparsable file gives
  // an empty set, so the result shows what was last written.
  std::set<std::string> indexed_ids() {
    std::set<std::string> ids;
    auto parsed = parse_index(read_file(tmp.path() / "embeddings.json"));
    if (!parsed) return ids;
    for (const auto& [id, e] : parsed->entries) ids.insert(id);
    return ids;
  }
};

// Gives n issues, m-0 to m-(n-1), whose titles all share "board search". For example, n = 2 gives
// "issue number 0 board search" and "issue number 1 board search".
std::string many_issues(int n) {
  json issues = json::array();
  for (int i = 0; i < n; ++i)
    issues.push_back(
        {{"id", "m-" + std::to_string(i)}, {"title", "issue number " + std::to_string(i) + " board search"}});
  return issues.dump();
}

}  // namespace

TEST(SemanticSearch, EndToEndOnTheTinyModel) {
  SearchShell s;
  s.cache("/p1", R"([
    {"id":"qn-1","title":"Login page crashes","description":"The login button does nothing"},
    {"id":"qn-2","title":"Board drag and drop"},
    {"id":"qn-3"}
  ])");
  s.cache("/p2", R"([{"id":"de-1","title":"Fehler in der Übersicht"}])");

  // White space only: an empty list, and neither the model nor the index is touched.
  EXPECT_EQ(s.search(R"({"query":" \u3000 ","topK":null,"projectFilter":null})"), json::array());
  EXPECT_FALSE(s.embedder->loaded());
  EXPECT_FALSE(std::filesystem::exists(s.tmp.path() / "embeddings.json"));

  json hits = s.search(R"({"query":"  login page ","topK":null,"projectFilter":null})");
  ASSERT_TRUE(hits.is_array());
  // All four documents come back, qn-3 with its empty text included, since topK null falls back to
  // twenty hits.
  ASSERT_EQ(hits.size(), 4u);
  std::set<std::string> ids;
  // Starts above any cosine value, so the first score always passes the descending check.
  float previous = 2;
  for (const auto& h : hits) {
    ASSERT_EQ(h.size(), 2u);
    ASSERT_EQ(h.begin().key(), "id");  // id first, then score
    ids.insert(h["id"].get<std::string>());
    float score = h["score"].get<float>();
    EXPECT_LE(score, previous);
    EXPECT_GE(score, -1.0f);
    previous = score;
  }
  EXPECT_EQ(ids, (std::set<std::string>{"qn-1", "qn-2", "qn-3", "de-1"}));
  // The ranking is the one the tiny model's vectors give.
  auto tok = Tokenizer::load(quarn::testing::tiny_model_files().tokenizer, 512);
  // Computes the tiny model's expected vector from the tokenizer alone, with the same "query: "
  // and "passage: " prefixes that the command adds.
  auto vec = [&](const std::string& text) { return quarn::testing::tiny_expected_vector(*tok->encode(text)); };
  Vector q = vec("query: login page");
  std::vector<std::pair<float, std::string>> expected;
  for (auto [id, text] : {std::pair{"qn-1", "Login page crashes\nThe login button does nothing"},
                          std::pair{"qn-2", "Board drag and drop"}, std::pair{"qn-3", ""},
                          std::pair{"de-1", "Fehler in der Übersicht"}}) {
    Vector d = vec(std::string("passage: ") + text);
    // The command's scores must reproduce cosine_prefix of these vectors to within 1e-5.
    expected.emplace_back(cosine_prefix(q.data(), q.size(), d.data(), d.size()), id);
  }
  // Sorts by score only; std::sort is not stable, so equal scores would leave their order open.
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(hits[i]["id"], expected[i].second) << i;
    EXPECT_NEAR(hits[i]["score"].get<float>(), expected[i].first, 1e-5f) << i;
  }
  // After a search, the file on disk holds exactly the ids of the documents.
  EXPECT_EQ(s.indexed_ids(), ids);

  // The same search again gives the same answer from the same index.
  EXPECT_EQ(s.search(R"({"query":"login page"})"), hits);

  // A filter keeps one project's hits; a path without a cache gives none, but the index still
  // follows every project.
  json p2 = s.search(R"({"query":"login page","topK":5,"projectFilter":"/p2"})");
  ASSERT_EQ(p2.size(), 1u);
  EXPECT_EQ(p2[0]["id"], "de-1");
  // /p3 is cached just before a search filtered to a path with no cache. The answer is empty, yet
  // x-1 is written to the index.
  s.cache("/p3", R"([{"id":"x-1","title":"new project"}])");
  EXPECT_EQ(s.search(R"({"query":"login page","topK":5,"projectFilter":"/nowhere"})"), json::array());
  EXPECT_EQ(s.indexed_ids().count("x-1"), 1u);

  // topK 0: nothing returned, the index brought in step all the same.
  s.cache("/p3", R"([{"id":"x-2","title":"renamed"}])");
  // Replacing /p3's only issue removes x-1 from the file and adds x-2, even though topK 0 returns
  // no hits.
  EXPECT_EQ(s.search(R"({"query":"login","topK":0,"projectFilter":null})"), json::array());
  EXPECT_EQ(s.indexed_ids(), (std::set<std::string>{"qn-1", "qn-2", "qn-3", "de-1", "x-2"}));
}

TEST(SemanticSearch, DefaultsToTwentyHits) {
  SearchShell s;
  s.cache("/p", many_issues(25));
  // topK null returns twenty of the 25 issues; a topK above the corpus size returns all 25 rather
  // than failing.
  EXPECT_EQ(s.search(R"({"query":"board","topK":null,"projectFilter":null})").size(), 20u);
  EXPECT_EQ(s.search(R"({"query":"board","topK":30,"projectFilter":null})").size(), 25u);
}

TEST(SemanticSearch, EmptyCorpusAnswersAtOnce) {
  SearchShell s;
  // With no caches there is nothing to rank, so the model is never loaded.
  EXPECT_EQ(s.search(R"({"query":"login","topK":null,"projectFilter":null})"), json::array());
  EXPECT_FALSE(s.embedder->loaded());
}

TEST(SemanticSearch, ModelErrorsBecomeTheCommandsError) {
  // This loader always fails. The command adds its own prefix to the message, and no index file is
  // written.
  SearchShell s([](const EmbedderConfig&) -> Result<EmbedFn> { return err("no network"); });
  s.cache("/p", many_issues(2));
  Answer a = s.shell.call("semantic_search", R"({"query":"board","topK":null,"projectFilter":null})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(json::parse(a.json), "failed to load embedding model: no network");
  EXPECT_FALSE(std::filesystem::exists(s.tmp.path() / "embeddings.json"));
}

TEST(SemanticSearch, ArgumentsAreCheckedByTheShell) {
  SearchShell s;
  s.cache("/p", many_issues(2));
  // A negative topK and a missing query are both refused before the command body runs, so the
  // model stays unloaded.
  EXPECT_FALSE(s.shell.call("semantic_search", R"({"query":"board","topK":-1})").ok);
  EXPECT_FALSE(s.shell.call("semantic_search", R"({"topK":3})").ok);
  EXPECT_FALSE(s.embedder->loaded());
}

TEST(SemanticSearch, AFilterPathHoldingNulIsRefusedBeforeAnythingIsEmbedded) {
  SearchShell s;
  s.cache("/p", many_issues(2));
  // Four bytes: "/p", a NUL, then "x". Although "/p" is cached, the whole string is refused as a
  // path, and the error echoes all four bytes.
  const std::string cut = std::string("/p\0x", 4);
  Answer a =
      s.shell.call("semantic_search", json{{"query", "board"}, {"topK", nullptr}, {"projectFilter", cut}}.dump());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(json::parse(a.json), "project directory does not exist: " + cut);
  EXPECT_FALSE(s.embedder->loaded());
}

TEST(SemanticSearch, AnIdInTwoProjectsIsEmbeddedOnceAndNotAgain) {
  auto passages = std::make_shared<std::vector<std::string>>();
  SearchShell s(recording_passages(passages));
  s.cache("/p1", R"([{"id":"qn-7","title":"Login page crashes"},{"id":"a-1","title":"Board drag and drop"}])");
  s.cache("/p2", R"([{"id":"qn-7","title":"Dark theme settings"},{"id":"b-1","title":"Fehler in der Übersicht"}])");
  const auto file = s.tmp.path() / "embeddings.json";

  const char* queries[] = {R"({"query":"login page","topK":null,"projectFilter":null})",
                           R"({"query":"login page","topK":null,"projectFilter":"/p1"})",
                           R"({"query":"login page","topK":null,"projectFilter":"/p2"})"};
  std::vector<json> first;
  // The three searches cover all projects, then /p1 alone, then /p2 alone.
  for (const char* q : queries) first.push_back(s.search(q));
  // The id's entry holds the text of the project that comes last in the state's order.
  EXPECT_EQ(*passages, (std::vector<std::string>{"passage: Board drag and drop", "passage: Dark theme settings",
                                                 "passage: Fehler in der Übersicht"}));
  auto tok = Tokenizer::load(quarn::testing::tiny_model_files().tokenizer, 512);
  auto vec = [&](const std::string& text) { return quarn::testing::tiny_expected_vector(*tok->encode(text)); };
  Vector q = vec("query: login page"), d = vec("passage: Dark theme settings");
  // qn-7 scores as its /p2 text in every search, the one filtered to /p1 included.
  const float shared_score = cosine_prefix(q.data(), q.size(), d.data(), d.size());
  // Three hits, not four, because the shared id appears only once.
  ASSERT_EQ(first[0].size(), 3u);
  for (const auto& hits : first) {
    auto it = std::find_if(hits.begin(), hits.end(), [](const json& h) { return h["id"] == "qn-7"; });
    ASSERT_NE(it, hits.end()) << hits;
    EXPECT_NEAR((*it)["score"].get<float>(), shared_score, 1e-5f);
  }
  // Each filtered search keeps its own project's other issue plus qn-7.
  EXPECT_EQ(first[1].size(), 2u);
  EXPECT_EQ(first[2].size(), 2u);

  // The calls again: nothing is embedded but the queries, the file is not written, the answers
  // are the same.
  passages->clear();
  // Removing the file shows whether the repeated searches write it again.
  std::filesystem::remove(file);
  for (size_t i = 0; i < std::size(queries); ++i) EXPECT_EQ(s.search(queries[i]), first[i]) << i;
  // gtest builds the failure message only when the check fails, so front() is read only when the
  // vector is not empty.
  EXPECT_TRUE(passages->empty()) << passages->front();
  EXPECT_FALSE(std::filesystem::exists(file));

  // An edit of the earlier project's text changes nothing; one of the later project's does.
  s.cache("/p1", R"([{"id":"qn-7","title":"Login page crashes hard"},{"id":"a-1","title":"Board drag and drop"}])");
  // The /p1 edit to qn-7 is hidden behind /p2's text, so the answer and the embedded passages stay
  // the same.
  EXPECT_EQ(s.search(queries[0]), first[0]);
  EXPECT_TRUE(passages->empty()) << passages->front();
  s.cache("/p2", R"([{"id":"qn-7","title":"Dark theme"},{"id":"b-1","title":"Fehler in der Übersicht"}])");
  s.search(queries[0]);
  // The /p2 edit re-embeds only qn-7's new text, and the file is written again.
  EXPECT_EQ(*passages, std::vector<std::string>{"passage: Dark theme"});
  EXPECT_TRUE(std::filesystem::exists(file));
}

// The documents made from the caches' change counts: a list made from the same counts serves as it
// is, and a changed cache's documents are made anew while the others' are taken over.
TEST(SearchDocs, DocumentsFollowTheCachesCounts) {
  std::map<std::string, IssueCache> issues;
  issues["/a"] = cache_of(R"([{"id":"qn-1","title":"Login","description":"Crashes"},{"id":"qn-2","title":"Board"}])");
  issues["/b"] = cache_of(R"([{"id":"qn-1","title":"Elsewhere"},{"id":9}])");
  issues["/c"] = cache_of(R"([])");
  // One count per cache, in the map's key order /a, /b, /c.
  const std::vector<uint64_t> counts = {11, 12, 13};
  // With no previous list, a new DocList is built that equals build_docs of the same caches.
  auto first = docs_for(issues, counts, nullptr);
  ASSERT_NE(first, nullptr);
  auto ids_and_texts = [](const std::vector<Doc>& docs) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& d : docs) out.emplace_back(d.id, d.text);
    return out;
  };
  EXPECT_EQ(ids_and_texts(first->docs), ids_and_texts(build_docs(issues)));
  // Counts equal to the previous list's give nullptr, meaning the previous list serves as it is.
  EXPECT_EQ(docs_for(issues, counts, first.get()), nullptr);

  // From here /b differs, and its count goes from 12 to 14 in every case below.
  issues["/b"] = cache_of(R"([{"id":"qn-3","title":"Renamed"}])");
  const struct {
    const char* what;
    std::vector<uint64_t> counts;
    std::map<std::string, IssueCache> issues;
  } cases[] = {
      {"one cache changed", {11, 14, 13}, issues},
      {"a cache gone", {11, 14}, {{"/a", issues["/a"]}, {"/b", issues["/b"]}}},
      {"a cache added",
       {10, 11, 14, 13},
       [&] {
         auto more = issues;
         more["/0"] = cache_of(R"([{"id":"z-1","title":"First"}])");
         return more;
       }()},
  };
  for (const auto& c : cases) {
    auto next = docs_for(c.issues, c.counts, first.get());
    ASSERT_NE(next, nullptr) << c.what;
    EXPECT_EQ(ids_and_texts(next->docs), ids_and_texts(build_docs(c.issues))) << c.what;
    // The new list records exactly the counts it was built from.
    EXPECT_EQ(next->versions, c.counts) << c.what;
  }

  // A list that does not tell its sources apart (counts without the ends of their documents) is
  // never taken over, not even with the same counts.
  DocList plain{build_docs(issues), {11, 14, 13}, {}};
  // The third member is left empty here, and docs_for returns a rebuilt list instead of nullptr
  // even though the counts are equal.
  auto rebuilt = docs_for(issues, {11, 14, 13}, &plain);
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(ids_and_texts(rebuilt->docs), ids_and_texts(build_docs(issues)));
}

// The writes the commands make to one cache (an issue fetched again, the board's order) bring the
// index in step with exactly what they changed.
TEST(SemanticSearch, CacheWritesReembedExactlyWhatChanged) {
  auto passages = std::make_shared<std::vector<std::string>>();
  SearchShell s(recording_passages(passages));
  s.cache("/p1", R"([{"id":"a-1","title":"Login page crashes"},{"id":"a-2","title":"Board drag and drop"}])");
  s.cache("/p2", R"([{"id":"b-1","title":"Dark theme settings"}])");
  const auto file = s.tmp.path() / "embeddings.json";
  const char* query = R"({"query":"login page","topK":null,"projectFilter":null})";
  s.search(query);
  // The first search embeds all three issues, so every case below starts from an index that is in
  // step.
  ASSERT_EQ(passages->size(), 3u);

  // Replaces one issue in a project's cache through update_cached_issue, as a fetch of a single
  // issue would.
  auto fetched = [&](const std::string& project, const char* issue) {
    ASSERT_TRUE(s.store
                    ->update_cache(project,
                                   [&](std::optional<IssueCache>& cache) {
                                     return update_cached_issue(cache, json::parse(issue));
                                   })
                    .ok());
  };
  // Writes only the board state of a project, not its issue cache.
  auto order = [&](const std::string& project, json o) {
    ASSERT_TRUE(s.store->update_board_state(project, [&](BoardState& board) { board.order = std::move(o); }).ok());
  };
  // Adds a project to the registry's ignored list without touching its cache.
  auto ignored = [&](const std::string& project) {
    ASSERT_TRUE(s.store->change_registry([&](RegistryEdit& e) { e.ignored().push_back(project); }).ok());
  };
  // `list_kept`: no issue list changed, so the documents of the last search serve as they are
  // (the same list, not one made again from the issues).
  const struct {
    const char* what;
    std::function<void()> write;
    std::vector<std::string> embedded;
    bool list_kept;
  } cases[] = {
      {"no write", [] {}, {}, true},
      {"the same issue fetched again",
       [&] { fetched("/p1", R"({"id":"a-1","title":"Login page crashes"})"); },
       {},
       true},
      {"the board's order",
       [&] {
         order("/p2", json{{"inbox", {"b-1"}}});
       },
       {},
       true},
      {"an ignored project", [&] { ignored("/p2"); }, {}, true},
      {"a field the text does not show",
       [&] { fetched("/p1", R"({"id":"a-2","title":"Board drag and drop","status":"closed"})"); },
       {},
       false},
      {"one issue's title",
       [&] { fetched("/p2", R"({"id":"b-1","title":"Dark theme"})"); },
       {"passage: Dark theme"},
       false},
      {"one issue's description",
       [&] { fetched("/p1", R"({"id":"a-1","title":"Login page crashes","description":"always"})"); },
       {"passage: Login page crashes\nalways"},
       false},
  };
  // The cases run in sequence on one index, each starting from the previous case's writes. In the
  // status case the list is rebuilt, yet no text changed, so nothing is embedded.
  for (const auto& c : cases) {
    passages->clear();
    std::filesystem::remove(file);
    // Taken before the write and compared after the search; equal means the search reused the
    // remembered list.
    const auto docs_before = s.index->remembered_docs();
    c.write();
    s.search(query);
    EXPECT_EQ(*passages, c.embedded) << c.what;
    // The file is written only when something was embedded.
    EXPECT_EQ(std::filesystem::exists(file), !c.embedded.empty()) << c.what;
    EXPECT_EQ(s.index->remembered_docs() == docs_before, c.list_kept) << c.what;
  }
  // Ignoring /p2 does not take b-1 out of the index.
  EXPECT_EQ(s.indexed_ids(), (std::set<std::string>{"a-1", "a-2", "b-1"}));

  // A project's cache dropped by a rescan: its issues leave the index, nothing is embedded.
  passages->clear();
  // Dropping /p2's cache leaves two hits from /p1, removes b-1 from the file, and embeds nothing.
  ASSERT_TRUE(
      s.store
          ->change_registry([](RegistryEdit& e) { e.drop_caches_if([](const std::string& p) { return p == "/p2"; }); })
          .ok());
  EXPECT_EQ(s.search(query).size(), 2u);
  EXPECT_TRUE(passages->empty());
  EXPECT_EQ(s.indexed_ids(), (std::set<std::string>{"a-1", "a-2"}));
}
