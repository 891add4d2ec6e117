// Search by meaning over issues that reached the store the way the application gets them: loaded
// from the `qn` double by list_issues, then searched with semantic_search on the tiny model, both
// through the dispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "embed.h"
#include "embed/tokenizer.h"
#include "embed_fixtures.h"
#include "fixtures/qn_double/double.h"
#include "index/index.h"
#include "shell/child_process.h"
#include "store/store.h"
#include "test_support.h"

using namespace quarn;
using quarn::testing::double_issue;
using quarn::testing::QnDouble;
using quarn::testing::read_file;
using quarn::testing::TempDir;
using quarn::testing::TestShell;

namespace {

json issue_with(const std::string& id, const std::string& title, const std::string& description) {
  json issue = double_issue(id, title);
  issue["description"] = description;
  return issue;
}

class SearchOverLoadedIssues : public ::testing::Test {
 protected:
  void SetUp() override {
    child::ignore_sigpipe();
    store = *Store::load(data_dir());
    EmbedderConfig config;
    config.cache_dir = data_dir() / "models";
    config.hub.base_url = "http://127.0.0.1:9";  // the tiny model is put into the cache instead
    quarn::testing::install_tiny_model(config.hub, config.cache_dir);
    embedder = std::make_shared<Embedder>(config, load_e5_model);
    index = EmbedIndex::load_in_background(data_dir());  // as set-up loads it
    shell.ctx.registry.manage<Store>(store);
    shell.ctx.registry.manage<EmbedIndex>(index);
    shell.ctx.registry.manage<Embedder>(embedder);
  }

  std::filesystem::path data_dir() const { return tmp.path() / "data"; }

  json ok_value(const Answer& a) {
    EXPECT_TRUE(a.ok) << a.json;
    return a.ok ? json::parse(a.json) : json();
  }
  json load_issues() { return ok_value(shell.call("list_issues", json{{"projectPath", qn.dir()}}.dump())); }
  json search(const std::string& query) {
    return ok_value(
        shell.call("semantic_search", json{{"query", query}, {"topK", nullptr}, {"projectFilter", qn.dir()}}.dump()));
  }

  Vector expected_vector(const std::string& text) {
    return quarn::testing::tiny_expected_vector(*tokenizer->encode(text));
  }

  // The ids the search should give, best first, with their scores: the tiny model's vectors of
  // "passage: " + each document's text, scored against the query's vector.
  std::vector<std::pair<std::string, float>> expected_ranking(const std::string& query,
                                                              const std::map<std::string, std::string>& texts) {
    Vector q = expected_vector("query: " + query);
    std::vector<std::pair<std::string, float>> out;
    for (const auto& [id, text] : texts) {
      Vector d = expected_vector("passage: " + text);
      out.emplace_back(id, cosine_prefix(q.data(), q.size(), d.data(), d.size()));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    // Scores this close would make the order a matter of tie-breaking; choose other texts then.
    for (size_t i = 1; i < out.size(); ++i) EXPECT_GT(out[i - 1].second - out[i].second, 1e-4f) << query;
    return out;
  }

  void expect_ranking(const json& hits, const std::vector<std::pair<std::string, float>>& expected) {
    ASSERT_TRUE(hits.is_array()) << hits;
    ASSERT_EQ(hits.size(), expected.size()) << hits;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(hits[i]["id"], expected[i].first) << i << " " << hits;
      EXPECT_NEAR(hits[i]["score"].get<float>(), expected[i].second, 1e-5f) << i;
    }
  }

  // The index file must hold exactly these documents, each with the vector of its text.
  void expect_index_file(const std::map<std::string, std::string>& texts) {
    auto parsed = parse_index(read_file(data_dir() / "embeddings.json"));
    ASSERT_TRUE(parsed);
    std::set<std::string> ids, wanted;
    for (const auto& [id, e] : parsed->entries) ids.insert(id);
    for (const auto& [id, t] : texts) wanted.insert(id);
    EXPECT_EQ(ids, wanted);
    for (const auto& [id, text] : texts) {
      auto entry = parsed->entries.find(id);
      if (entry == parsed->entries.end()) continue;
      Vector want = expected_vector("passage: " + text);
      ASSERT_EQ(entry->second.vec.size(), want.size()) << id;
      EXPECT_NEAR(cosine_prefix(entry->second.vec.data(), entry->second.vec.size(), want.data(), want.size()), 1.0f,
                  1e-5f)
          << id;
    }
  }

  TempDir tmp;
  QnDouble qn{tmp.path()};
  TestShell shell{data_dir()};
  std::shared_ptr<Store> store;
  std::shared_ptr<Embedder> embedder;
  std::shared_ptr<EmbedIndex> index;
  std::optional<Tokenizer> tokenizer = [] {
    auto t = Tokenizer::load(quarn::testing::tiny_model_files().tokenizer, 512);
    return t ? std::optional<Tokenizer>(std::move(*t)) : std::nullopt;
  }();
};

}  // namespace

TEST_F(SearchOverLoadedIssues, FindsIssuesLoadedFromTheTracker) {
  ASSERT_TRUE(tokenizer);
  qn.seed({{"issues",
            {issue_with("qd-1", "Login page crashes", "The login button does nothing"),
             issue_with("qd-2", "Board drag and drop", ""), double_issue("qd-3", "Export issues to CSV"),
             issue_with("qd-4", "Übersicht lädt langsam", "Seite braucht zehn Sekunden")}},
           {"next", 5}});

  // Before the project's issues were loaded there is nothing to find, and no model is loaded.
  EXPECT_EQ(search("login page"), json::array());
  EXPECT_FALSE(embedder->loaded());
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "embeddings.json"));

  json cache = load_issues();
  ASSERT_EQ(cache["issues"].size(), 4u) << cache;
  EXPECT_EQ(cache["issues"][0]["description"], "The login button does nothing");

  std::map<std::string, std::string> texts{{"qd-1", "Login page crashes\nThe login button does nothing"},
                                           {"qd-2", "Board drag and drop"},
                                           {"qd-3", "Export issues to CSV"},
                                           {"qd-4", "Übersicht lädt langsam\nSeite braucht zehn Sekunden"}};
  json hits = search("  login page ");
  expect_ranking(hits, expected_ranking("login page", texts));
  expect_index_file(texts);

  // The tracker renames one issue and drops another; after the next load the index follows.
  json seeded = qn.store();
  seeded["issues"][1]["title"] = "Login form drag";
  seeded["issues"].erase(2);
  qn.seed(seeded);
  cache = load_issues();
  ASSERT_EQ(cache["issues"].size(), 3u) << cache;
  texts["qd-2"] = "Login form drag";
  texts.erase("qd-3");
  expect_ranking(search("login"), expected_ranking("login", texts));
  expect_index_file(texts);
}
