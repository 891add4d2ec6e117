#include "index/index.h"
#include "index/content_hash.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <bit>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "shell/logging.h"
#include "test_support.h"
#include "util/file_io.h"
#include "util/siphash.h"

using namespace quarn;
using quarn::testing::read_file;
using quarn::testing::TempDir;
using quarn::testing::write_file;

namespace {

// A model that records every text it is given and answers a vector made from the text's hash.
struct RecordingModel {
  std::shared_ptr<std::vector<std::string>> texts = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<Embedder> embedder;
  explicit RecordingModel(size_t drop = 0) {
    auto seen = texts;
    embedder = std::make_shared<Embedder>(EmbedderConfig{}, [seen, drop](const EmbedderConfig&) -> Result<EmbedFn> {
      return EmbedFn([seen, drop](const std::vector<std::string>& in) -> Result<Vectors> {
        Vectors out;
        for (const auto& t : in) {
          seen->push_back(t);
          uint64_t h = content_hash(t);
          out.push_back({static_cast<float>(h & 0xff) - 128, static_cast<float>((h >> 8) & 0xff) - 128, 1.0f});
        }
        out.resize(out.size() - std::min(drop, out.size()));
        return out;
      });
    });
  }
};

std::vector<Doc> docs_of(std::initializer_list<std::pair<const char*, const char*>> items) {
  std::vector<Doc> docs;
  for (auto [id, text] : items) docs.push_back({id, text});
  return docs;
}

}  // namespace

TEST(ContentHash, CheckValues) {
  EXPECT_EQ(content_hash(""), 3476900567878811119ULL);
  EXPECT_EQ(content_hash("abc"), 17224545590736200989ULL);
  // The hash covers the text and the closing 0xFF byte: inputs of 7, 8 and 9 bytes take the three
  // paths through the last block and must all differ.
  EXPECT_NE(content_hash("1234567"), content_hash("12345678"));
  EXPECT_NE(content_hash("12345678"), content_hash("123456789"));
  EXPECT_EQ(content_hash("abc"), siphash13(0, 0, std::string("abc\xff", 4)));
}

TEST(IndexFile, ExactCompactLayout) {
  IndexData data;
  data.entries["qn-1"] = {18446744073709551615ULL, {0.5f, -1.0f, 0.1f}};
  data.entries["a\"b"] = {0, {}};
  auto text = serialize_index(data);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            R"({"entries":{"a\"b":{"hash":0,"vec":[]},"qn-1":{"hash":18446744073709551615,"vec":[0.5,-1,0.1]}}})");
}

TEST(IndexFile, FloatsRoundTripBitExactThroughSaveAndLoad) {
  std::vector<float> tricky = {0.0f,        -0.0f,        0.1f,
                               1.0f / 3.0f, FLT_MIN,      -FLT_MAX,
                               FLT_MAX,     FLT_TRUE_MIN, std::nextafter(1.0f, 2.0f),
                               16777217.0f, 1e-30f,       -7.006492e-45f};
  std::mt19937 rng(5);
  while (tricky.size() < 2000) {
    uint32_t bits = rng();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (std::isfinite(f)) tricky.push_back(f);
  }
  TempDir tmp;
  {
    auto index = std::make_shared<EmbedIndex>(tmp.path() / "embeddings.json", IndexData{{{"x", {42, tricky}}}});
    ASSERT_TRUE(index->persist().ok());
  }
  auto loaded = EmbedIndex::load(tmp.path())->snapshot();
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded->entries.size(), 1u);
  const auto& vec = loaded->entries.at("x").vec;
  ASSERT_EQ(vec.size(), tricky.size());
  EXPECT_EQ(std::memcmp(vec.data(), tricky.data(), vec.size() * sizeof(float)), 0);
  EXPECT_EQ(loaded->entries.at("x").hash, 42u);
}

TEST(IndexFile, NonFiniteValueIsASerializationError) {
  TempDir tmp;
  EmbedIndex index(tmp.path() / "embeddings.json", IndexData{{{"x", {1, {1.0f, NAN}}}}});
  Status saved = index.persist();
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().rfind("failed to serialize index: ", 0), 0u) << saved.error();
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "embeddings.json"));
}

struct LoadCase {
  const char* name;
  const char* text;
  int entries;  // -1: the file is refused and the index starts empty
};

TEST(IndexFile, ReadingRules) {
  const LoadCase cases[] = {
      {"empty entries", R"({"entries":{}})", 0},
      {"one entry", R"({"entries":{"a":{"hash":1,"vec":[1,2.5,-3e-2]}}})", 1},
      {"white space and other members",
       " {\"v\":[1,{\"x\":null}],\"entries\":{\"a\":{\"z\":{\"q\":[]},\"vec\":[],\"hash\":0}}}\n", 1},
      {"largest hash", R"({"entries":{"a":{"hash":18446744073709551615,"vec":[]}}})", 1},
      {"integer and negative numbers in vec", R"({"entries":{"a":{"hash":1,"vec":[1,-2,0]}}})", 1},
      {"missing entries", R"({"other":{}})", -1},
      {"entries not an object", R"({"entries":[]})", -1},
      {"entry not an object", R"({"entries":{"a":[1]}})", -1},
      {"missing hash", R"({"entries":{"a":{"vec":[]}}})", -1},
      {"missing vec", R"({"entries":{"a":{"hash":1}}})", -1},
      {"negative hash", R"({"entries":{"a":{"hash":-1,"vec":[]}}})", -1},
      {"fractional hash", R"({"entries":{"a":{"hash":1.5,"vec":[]}}})", -1},
      {"hash in exponent form", R"({"entries":{"a":{"hash":1e3,"vec":[]}}})", -1},
      {"hash too large", R"({"entries":{"a":{"hash":18446744073709551616,"vec":[]}}})", -1},
      {"hash a string", R"({"entries":{"a":{"hash":"1","vec":[]}}})", -1},
      {"null in vec", R"({"entries":{"a":{"hash":1,"vec":[1,null]}}})", -1},
      {"string in vec", R"({"entries":{"a":{"hash":1,"vec":["1"]}}})", -1},
      {"nested array in vec", R"({"entries":{"a":{"hash":1,"vec":[[1]]}}})", -1},
      {"float out of range", R"({"entries":{"a":{"hash":1,"vec":[1e39]}}})", -1},
      {"vec an object", R"({"entries":{"a":{"hash":1,"vec":{}}}})", -1},
      {"root an array", R"([{"entries":{}}])", -1},
      {"trailing text", R"({"entries":{}} x)", -1},
      {"two roots", R"({"entries":{}}{})", -1},
      {"empty file", "", -1},
      {"invalid UTF-8 in an id", "{\"entries\":{\"\xff\":{\"hash\":1,\"vec\":[]}}}", -1},
  };
  for (const auto& c : cases) {
    auto parsed = parse_index(c.text);
    if (c.entries < 0) {
      EXPECT_FALSE(parsed.has_value()) << c.name;
    } else {
      ASSERT_TRUE(parsed.has_value()) << c.name;
      EXPECT_EQ(parsed->entries.size(), static_cast<size_t>(c.entries)) << c.name;
    }
  }
}

TEST(IndexFile, EveryTruncationLoadsAsAnEmptyIndex) {
  IndexData data;
  data.entries["qn-1"] = {7, {0.25f, -1.5f}};
  data.entries["qn-2"] = {123456789, {3.0f}};
  data.entries["qn-\xC3\xA4"] = {18446744073709551615ull, {1e-5f, 1e20f, -2.0896405e-9f, 0.33333334f}};
  for (int i = 0; i < 6; ++i)
    data.entries["qd-" + std::to_string(i)] = {uint64_t(i) * 977, {0.1f * i, -0.7f, 1e-7f, 42.0f}};
  std::string full = *serialize_index(data);
  ASSERT_GT(full.size(), 300u);
  TempDir tmp;
  for (size_t len = 0; len < full.size(); ++len) {
    write_file(tmp.path() / "embeddings.json", full.substr(0, len));
    auto snap = EmbedIndex::load(tmp.path())->snapshot();
    ASSERT_TRUE(snap.ok());
    EXPECT_TRUE(snap->entries.empty()) << "length " << len;
  }
  write_file(tmp.path() / "embeddings.json", full);
  EXPECT_EQ(*EmbedIndex::load(tmp.path())->snapshot(), data);
}

TEST(IndexFile, NumberTextNestingAndByteOrderMark) {
  IndexData data;
  data.entries["a"] = {18446744073709551615ull, {1e-5f, 1e20f, -2.0896405e-9f, 1.0f, 0.1f}};
  std::string text = *serialize_index(data);
  EXPECT_EQ(text, R"({"entries":{"a":{"hash":18446744073709551615,"vec":[1e-5,1e20,-2.0896405e-9,1,0.1]}}})");
  EXPECT_EQ(*parse_index(text), data);
  // The older text with "+" and leading exponent zeros still reads.
  EXPECT_EQ(*parse_index(R"({"entries":{"a":{"hash":18446744073709551615,"vec":[1e-05,1e+20,-2.0896405e-09,1,0.1]}}})"),
            data);

  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_index(R"({"entries":{},"x":)" + nested(kMaxJsonDepth - 1) + "}"));
  EXPECT_FALSE(parse_index(R"({"entries":{},"x":)" + nested(kMaxJsonDepth) + "}"));
  EXPECT_FALSE(parse_index(R"({"entries":{},"x":)" + nested(100000) + "}"));
  EXPECT_FALSE(parse_index("\xEF\xBB\xBF" + text));
  EXPECT_TRUE(parse_index(" \n" + text + "\n"));
}

TEST(IndexFile, AWriterKilledMidWriteLeavesTheOldOrTheNewFileWhole) {
  // Two contents of a few megabytes, written one after the other by a child process that is
  // killed at some moment of its writing.
  IndexData a, b;
  for (int i = 0; i < 3000; ++i) {
    a.entries["qa-" + std::to_string(i)] = {uint64_t(i), std::vector<float>(96, 0.001f * i)};
    b.entries["qb-" + std::to_string(i)] = {uint64_t(i) + 1, std::vector<float>(96, -0.002f * i)};
  }
  TempDir tmp;
  const auto file = tmp.path() / "embeddings.json";
  ASSERT_TRUE(EmbedIndex(file, a).persist().ok());
  // The texts are made once, so that the child spends its time in the writes themselves.
  auto save_a = EmbedIndex(file, a).prepare_save();
  auto save_b = EmbedIndex(file, b).prepare_save();
  ASSERT_TRUE(save_a.ok() && save_b.ok());
  int killed_mid_write = 0;  // rounds that left the temporary file behind
  for (int round = 0; round < 12; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) (void)EmbedIndex(file, IndexData{}).write_save(i % 2 ? *save_a : *save_b);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 13 * round));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    killed_mid_write += std::filesystem::exists(tmp.path() / "embeddings.json.tmp");
    auto loaded = EmbedIndex::load(tmp.path())->snapshot();
    ASSERT_TRUE(loaded.ok());
    EXPECT_TRUE(*loaded == a || *loaded == b) << "round " << round << ": " << loaded->entries.size() << " entries";
  }
  // The child does little but write: most kills land inside a write.
  EXPECT_GT(killed_mid_write, 0);
}

TEST(IndexEnsure, BringsInStepAndRewritesOnlyOnChange) {
  TempDir tmp;
  RecordingModel model;
  auto index = EmbedIndex::load(tmp.path());
  auto file = tmp.path() / "embeddings.json";

  ASSERT_TRUE(index->ensure(*model.embedder, docs_of({{"a", "Alpha"}, {"b", "Beta\nbody"}, {"c", ""}})).ok());
  EXPECT_EQ(*model.texts, (std::vector<std::string>{"passage: Alpha", "passage: Beta\nbody", "passage: "}));
  ASSERT_TRUE(std::filesystem::exists(file));
  auto on_disk = parse_index(read_file(file));
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ(on_disk->entries.size(), 3u);
  EXPECT_EQ(on_disk->entries.at("b").hash, content_hash("Beta\nbody"));

  // Nothing changed: nothing embedded, and the file is not written again.
  model.texts->clear();
  std::filesystem::remove(file);
  ASSERT_TRUE(index->ensure(*model.embedder, docs_of({{"a", "Alpha"}, {"b", "Beta\nbody"}, {"c", ""}})).ok());
  EXPECT_TRUE(model.texts->empty());
  EXPECT_FALSE(std::filesystem::exists(file));

  // One edited title: exactly that issue is embedded again, and the file is rewritten.
  ASSERT_TRUE(index->ensure(*model.embedder, docs_of({{"a", "Alpha 2"}, {"b", "Beta\nbody"}, {"c", ""}})).ok());
  EXPECT_EQ(*model.texts, (std::vector<std::string>{"passage: Alpha 2"}));
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(parse_index(read_file(file))->entries.at("a").hash, content_hash("Alpha 2"));

  // A vanished issue loses its entry; the file is rewritten although nothing was embedded.
  model.texts->clear();
  std::filesystem::remove(file);
  ASSERT_TRUE(index->ensure(*model.embedder, docs_of({{"a", "Alpha 2"}, {"c", ""}})).ok());
  EXPECT_TRUE(model.texts->empty());
  auto pruned = parse_index(read_file(file));
  ASSERT_TRUE(pruned.has_value());
  EXPECT_EQ(pruned->entries.size(), 2u);
  EXPECT_EQ(pruned->entries.count("b"), 0u);

  // The file read back is the same index.
  EXPECT_EQ(*EmbedIndex::load(tmp.path())->snapshot(), *index->snapshot());
}

TEST(IndexEnsure, SameIdTwiceKeepsTheLaterDocument) {
  TempDir tmp;
  RecordingModel model;
  auto index = EmbedIndex::load(tmp.path());
  auto file = tmp.path() / "embeddings.json";
  auto docs = docs_of({{"x", "first"}, {"y", "other"}, {"x", "second"}});
  ASSERT_TRUE(index->ensure(*model.embedder, docs).ok());
  // The earlier text would only be replaced: the entry follows the later one alone.
  EXPECT_EQ(*model.texts, (std::vector<std::string>{"passage: other", "passage: second"}));
  EXPECT_EQ(index->snapshot()->entries.at("x").hash, content_hash("second"));
  const IndexData first_step = *index->snapshot();

  // The same documents again, through the remembered step and through a fresh index read from
  // the file: nothing is embedded and the file is not written.
  auto reloaded = EmbedIndex::load(tmp.path());
  for (EmbedIndex* again : {index.get(), index.get(), reloaded.get()}) {
    model.texts->clear();
    std::filesystem::remove(file);
    ASSERT_TRUE(again->ensure(*model.embedder, docs).ok());
    EXPECT_TRUE(model.texts->empty()) << model.texts->front();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(*again->snapshot(), first_step);
  }

  // Once the later document goes, the entry follows the one left.
  model.texts->clear();
  ASSERT_TRUE(index->ensure(*model.embedder, docs_of({{"x", "first"}, {"y", "other"}})).ok());
  EXPECT_EQ(*model.texts, std::vector<std::string>{"passage: first"});
  EXPECT_EQ(index->snapshot()->entries.at("x").hash, content_hash("first"));
}

TEST(IndexEnsure, ARememberedStepNeverHidesAChange) {
  TempDir tmp;
  RecordingModel model;
  auto index = EmbedIndex::load(tmp.path());
  auto hash_of = [&](const char* id) { return index->snapshot()->entries.at(id).hash; };
  auto a = docs_of({{"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}});
  ASSERT_TRUE(index->ensure(*model.embedder, a).ok());

  // Each change after a remembered step: the text at one place, the order, one more document,
  // one fewer, an id moved to another text.
  const struct {
    const char* what;
    std::vector<Doc> docs;
    std::vector<std::string> embedded;
  } cases[] = {
      {"edited text", docs_of({{"a", "Alpha"}, {"b", "Beta 2"}, {"c", "Gamma"}}), {"passage: Beta 2"}},
      {"back again", a, {"passage: Beta"}},
      {"other order", docs_of({{"c", "Gamma"}, {"a", "Alpha"}, {"b", "Beta"}}), {}},
      {"one more", docs_of({{"c", "Gamma"}, {"a", "Alpha"}, {"b", "Beta"}, {"d", "Delta"}}), {"passage: Delta"}},
      {"one fewer", docs_of({{"c", "Gamma"}, {"a", "Alpha"}, {"b", "Beta"}}), {}},
      {"ids swapped", docs_of({{"c", "Alpha"}, {"a", "Gamma"}, {"b", "Beta"}}), {"passage: Alpha", "passage: Gamma"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    model.texts->clear();
    ASSERT_TRUE(index->ensure(*model.embedder, c.docs).ok());
    EXPECT_EQ(*model.texts, c.embedded);
    std::set<std::string> ids;
    for (const auto& d : c.docs) {
      ids.insert(d.id);
      EXPECT_EQ(hash_of(d.id.c_str()), content_hash(d.text)) << d.id;
    }
    EXPECT_EQ(index->snapshot()->entries.size(), ids.size());
  }

  // Other documents in between: the ones remembered before are compared with the entries again.
  model.texts->clear();
  auto b = docs_of({{"c", "Alpha"}, {"a", "Gamma"}, {"b", "Beta"}});
  ASSERT_TRUE(index->ensure(*model.embedder, docs_of({{"c", "Alpha"}})).ok());
  ASSERT_TRUE(index->ensure(*model.embedder, b).ok());
  EXPECT_EQ(*model.texts, (std::vector<std::string>{"passage: Gamma", "passage: Beta"}));
}

TEST(IndexEnsure, ACallOverlappedByAnotherRemembersNothing) {
  TempDir tmp;
  RecordingModel plain;
  auto index = EmbedIndex::load(tmp.path());
  ASSERT_TRUE(index->ensure(*plain.embedder, docs_of({{"a", "A"}, {"c", "C"}})).ok());

  // While the first call embeds "B", a second call brings the index in step with its own
  // documents; the first then inserts "B" and drops "c" again.
  auto overlapping = std::make_shared<Embedder>(EmbedderConfig{}, [&](const EmbedderConfig&) -> Result<EmbedFn> {
    return EmbedFn([&](const std::vector<std::string>& in) -> Result<Vectors> {
      EXPECT_TRUE(index->ensure(*plain.embedder, docs_of({{"a", "A"}, {"c", "C2"}})).ok());
      return Vectors(in.size(), Vector{1, 0, 0});
    });
  });
  ASSERT_TRUE(index->ensure(*overlapping, docs_of({{"a", "A"}, {"b", "B"}})).ok());
  EXPECT_EQ(index->snapshot()->entries.count("c"), 0u);

  // The second call's documents are no longer in step, whatever it remembered.
  plain.texts->clear();
  ASSERT_TRUE(index->ensure(*plain.embedder, docs_of({{"a", "A"}, {"c", "C2"}})).ok());
  EXPECT_EQ(*plain.texts, std::vector<std::string>{"passage: C2"});
}

TEST(IndexEnsure, EmbeddingFailuresLeaveIndexAndFileAlone) {
  TempDir tmp;
  RecordingModel good;
  auto index = EmbedIndex::load(tmp.path());
  ASSERT_TRUE(index->ensure(*good.embedder, docs_of({{"a", "A"}})).ok());
  std::string before = read_file(tmp.path() / "embeddings.json");

  RecordingModel short_by_one(1);
  Status wrong = index->ensure(*short_by_one.embedder, docs_of({{"a", "A"}, {"b", "B"}, {"c", "C"}}));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "embedder returned 1 vectors for 2 documents");

  Embedder failing(EmbedderConfig{}, [](const EmbedderConfig&) -> Result<EmbedFn> { return err("no network"); });
  Status failed = index->ensure(failing, docs_of({{"b", "B"}}));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "failed to load embedding model: no network");

  EXPECT_EQ(index->snapshot()->entries.size(), 1u);
  EXPECT_EQ(read_file(tmp.path() / "embeddings.json"), before);
}

TEST(IndexPersist, WriteAndCommitFailures) {
  TempDir tmp;
  RecordingModel model;
  {
    auto index = EmbedIndex::load(tmp.path());
    std::filesystem::create_directory(tmp.path() / "embeddings.json.tmp");
    Status s = index->ensure(*model.embedder, docs_of({{"a", "A"}}));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "failed to write index: Is a directory (os error 21)");
    // The entry stays in memory; the next change writes everything.
    EXPECT_EQ(index->snapshot()->entries.size(), 1u);
    std::filesystem::remove(tmp.path() / "embeddings.json.tmp");
    ASSERT_TRUE(index->ensure(*model.embedder, docs_of({{"a", "A"}, {"b", "B"}})).ok());
    EXPECT_EQ(parse_index(read_file(tmp.path() / "embeddings.json"))->entries.size(), 2u);
  }
  {
    TempDir other;
    std::filesystem::create_directories(other.path() / "embeddings.json" / "occupied");
    auto index = EmbedIndex::load(other.path());
    Status s = index->ensure(*model.embedder, docs_of({{"a", "A"}}));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().rfind("failed to commit index: ", 0), 0u) << s.error();
    // A failed write leaves no temporary file behind.
    EXPECT_FALSE(std::filesystem::exists(other.path() / "embeddings.json.tmp"));
  }
}

TEST(IndexPersist, AnOlderSaveNeverReplacesANewerOne) {
  TempDir tmp;
  RecordingModel model;
  auto index = EmbedIndex::load(tmp.path());
  ASSERT_TRUE(index->ensure(*model.embedder, docs_of({{"a", "A"}})).ok());
  auto older = index->prepare_save();
  ASSERT_TRUE(older.ok());
  ASSERT_TRUE(index->ensure(*model.embedder, docs_of({{"a", "A"}, {"b", "B"}})).ok());
  auto newer = index->prepare_save();
  ASSERT_TRUE(newer.ok());
  // The newer save lands first (it was already written by ensure; write it again to be explicit).
  ASSERT_TRUE(index->write_save(*newer).ok());
  ASSERT_TRUE(index->write_save(*older).ok());
  EXPECT_EQ(read_file(tmp.path() / "embeddings.json"), newer->text);
}

namespace {

std::shared_ptr<EmbedIndex> index_of(const TempDir& tmp, std::map<std::string, IndexEntry> entries) {
  return std::make_shared<EmbedIndex>(tmp.path() / "embeddings.json", IndexData{std::move(entries)});
}

std::vector<std::string> ids_of(const std::vector<ScoredId>& hits) {
  std::vector<std::string> ids;
  for (const auto& h : hits) ids.push_back(h.id);
  return ids;
}

}  // namespace

TEST(IndexSearch, CosineOverCommonPrefixWithZeroVectorsAtZero) {
  TempDir tmp;
  auto index = index_of(tmp, {
                                 {"same", {0, {1, 0, 0}}},
                                 {"opposite", {0, {-2, 0, 0}}},
                                 {"short", {0, {1}}},                // scored over one element: 1
                                 {"long", {0, {0, 1, 0, 5, 5, 5}}},  // over three: 0
                                 {"zero", {0, {0, 0, 0}}},
                                 {"empty", {0, {}}},
                                 {"half", {0, {1, 1, 0}}},
                             });
  auto hits = index->search({3, 0, 0}, 100);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 7u);
  auto ids = ids_of(*hits);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.begin() + 2), (std::set<std::string>{"same", "short"}));
  EXPECT_EQ(ids[2], "half");
  // Equal scores come in the map's order, which is unspecified.
  EXPECT_EQ(std::set<std::string>(ids.begin() + 3, ids.begin() + 6), (std::set<std::string>{"empty", "long", "zero"}));
  EXPECT_EQ(ids[6], "opposite");
  // The same index gives the same order every time.
  EXPECT_EQ(ids_of(*index->search({3, 0, 0}, 100)), ids);
  EXPECT_FLOAT_EQ((*hits)[2].score, 1.0f / std::sqrt(2.0f));
  EXPECT_EQ((*hits)[3].score, 0.0f);
  EXPECT_EQ((*hits)[6].score, -1.0f);
}

TEST(IndexSearch, CountsAndFilters) {
  TempDir tmp;
  auto index = index_of(tmp, {{"a", {0, {1, 0}}}, {"b", {0, {0.9f, 0.1f}}}, {"c", {0, {0, 1}}}});
  EXPECT_EQ(ids_of(*index->search({1, 0}, 2)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(index->search({1, 0}, 10)->size(), 3u);
  EXPECT_TRUE(index->search({1, 0}, 0)->empty());
  std::unordered_set<std::string> only_c = {"c", "not-indexed"};
  EXPECT_EQ(ids_of(*index->search({1, 0}, 10, &only_c)), std::vector<std::string>{"c"});
  std::unordered_set<std::string> none;
  EXPECT_TRUE(index->search({1, 0}, 10, &none)->empty());
  EXPECT_TRUE(index_of(tmp, {})->search({1, 0}, 10)->empty());
  // An empty query scores everything 0.
  auto zero = index->search({}, 10);
  ASSERT_EQ(zero->size(), 3u);
  for (const auto& h : *zero) EXPECT_EQ(h.score, 0.0f);
}

TEST(IndexSearch, AScoreThatIsNotANumberSortsLast) {
  TempDir tmp;
  float inf = std::numeric_limits<float>::infinity();
  auto index =
      index_of(tmp, {{"a-nan", {0, {inf, 1}}}, {"b", {0, {-1, 0}}}, {"c", {0, {1, 0}}}, {"d-nan", {0, {NAN, 0}}}});
  auto hits = index->search({1, 0}, 10);
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(ids_of(*hits), (std::vector<std::string>{"c", "b", "a-nan", "d-nan"}));
  EXPECT_EQ(ids_of(*index->search({1, 0}, 2)), (std::vector<std::string>{"c", "b"}));
}

namespace {

// The hits of a plain pass over a copy of the entries: each candidate scored by cosine_prefix, a
// stable sort by score in the map's order with scores that are not numbers last, the first k.
std::vector<ScoredId> plain_search(const IndexData& data, const std::vector<float>& query, size_t k,
                                   const std::unordered_set<std::string>* filter) {
  std::vector<ScoredId> all;
  for (const auto& [id, entry] : data.entries)
    if (!filter || filter->count(id))
      all.push_back({id, cosine_prefix(query.data(), query.size(), entry.vec.data(), entry.vec.size())});
  std::stable_sort(all.begin(), all.end(), [](const ScoredId& a, const ScoredId& b) {
    if (std::isnan(a.score) != std::isnan(b.score)) return std::isnan(b.score);
    return !std::isnan(a.score) && a.score > b.score;
  });
  all.resize(std::min(k, all.size()));
  return all;
}

// Puts back, when it goes, the kernel that was in use when it was made.
struct KernelKept {
  ScoreKernel kernel = index_kernels::active();
  ~KernelKept() { index_kernels::force(kernel); }
};

void expect_same_hits(const std::vector<ScoredId>& got, const std::vector<ScoredId>& want, const std::string& where) {
  ASSERT_EQ(got.size(), want.size()) << where;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].id, want[i].id) << where << ", hit " << i;
    EXPECT_EQ(std::bit_cast<uint32_t>(got[i].score), std::bit_cast<uint32_t>(want[i].score))
        << where << ", hit " << i << ": " << got[i].score << " against " << want[i].score;
  }
}

}  // namespace

TEST(IndexSearch, HitsAreThoseOfAPlainPassToTheBitAndInItsOrder) {
  TempDir tmp;
  std::mt19937 rng(11);
  std::normal_distribution<float> normal;
  // Vectors of the model's length and of others (shorter and longer than the queries, with and
  // without a tail past the kernels' blocks), zero and empty vectors, one with a NaN, and copies of
  // earlier vectors, whose equal scores must keep the map's order at every cut.
  const size_t lengths[] = {384, 384, 384, 383, 385, 400, 17, 16, 15, 8, 7, 1, 0};
  std::map<std::string, IndexEntry> entries;
  std::vector<std::vector<float>> made;
  for (size_t i = 0; i < 400; ++i) {
    std::vector<float> vec(lengths[i % std::size(lengths)]);
    for (float& x : vec) x = normal(rng);
    if (i % 5 == 4) vec = made[rng() % made.size()];
    if (i == 50) std::fill(vec.begin(), vec.end(), 0.0f);
    if (i == 60) vec[3] = NAN;
    made.push_back(vec);
    entries["e" + std::to_string(rng() % 100000) + "-" + std::to_string(i)] = {0, vec};
  }
  auto index = index_of(tmp, entries);

  std::unordered_set<std::string> some = {"not-indexed"};
  size_t n = 0;
  for (const auto& [id, entry] : entries)
    if (n++ % 3 == 0) some.insert(id);

  auto check_with_kernel = [&](const std::string& stage) {
    auto data = index->snapshot();
    ASSERT_TRUE(data.ok());
    for (size_t query_len : {384, 100, 385, 7}) {
      std::vector<float> query(query_len);
      for (float& x : query) x = normal(rng);
      const std::unordered_set<std::string>* filters[] = {nullptr, &some};
      for (const auto* filter : filters) {
        // Cuts at fixed counts and inside every run of equal scores.
        std::vector<size_t> ks = {0, 1, 5, 20, 64, data->entries.size(), data->entries.size() + 10};
        auto full = plain_search(*data, query, SIZE_MAX, filter);
        for (size_t i = 0; i + 1 < full.size(); ++i)
          if (std::bit_cast<uint32_t>(full[i].score) == std::bit_cast<uint32_t>(full[i + 1].score)) ks.push_back(i + 1);
        for (size_t k : ks) {
          auto got = index->search(query, k, filter);
          ASSERT_TRUE(got.ok());
          expect_same_hits(*got, plain_search(*data, query, k, filter),
                           stage + ": query of " + std::to_string(query_len) + ", k " + std::to_string(k) +
                               (filter ? ", filtered" : ""));
        }
      }
    }
  };
  // Each kernel the processor has, the one searches use first and again after the other, so that
  // rows made with one kernel are never scored with another.
  std::vector<ScoreKernel> kernels = {index_kernels::active()};
  for (ScoreKernel k : {ScoreKernel::Sse, ScoreKernel::Avx2})
    if (index_kernels::supported(k) && k != kernels.front()) kernels.push_back(k);
  if (kernels.size() > 1) kernels.push_back(kernels.front());
  KernelKept kept;

  auto check_all = [&](const std::string& stage) {
    for (ScoreKernel kernel : kernels) {
      index_kernels::force(kernel);
      ASSERT_EQ(index_kernels::active(), kernel);
      check_with_kernel(stage + (kernel == ScoreKernel::Sse ? ", SSE kernel" : ", AVX2 kernel"));
    }
  };
  check_all("as loaded");

  // After the entries change, a search reads the new ones: three replaced, the rest dropped.
  RecordingModel model;
  std::vector<Doc> docs;
  for (auto it = entries.begin(); docs.size() < 3; ++it) docs.push_back({it->first, "changed " + it->first});
  docs.push_back({"new", "a new one"});
  ASSERT_TRUE(index->ensure(*model.embedder, docs).ok());
  ASSERT_EQ(index->snapshot()->entries.size(), 4u);
  check_all("after a change");
}

// The SSE kernel against a plain loop that adds up in its order: eight running sums (lanes 0 to 3
// and 4 to 7 of its two registers) over the blocks of eight, the two registers added lane by lane,
// their four lanes in order, then the elements past the last block one by one. Without fused
// multiply-adds every step rounds as the kernel's does, so the two agree to the bit.
TEST(IndexKernels, TheSseKernelAddsUpInItsLanesOrderToTheBit) {
  std::mt19937 rng(5);
  std::normal_distribution<float> normal(0.0f, 3.0f);
  for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 31, 383, 384, 385, 1000}) {
    for (int trial = 0; trial < 5; ++trial) {
      std::vector<float> a(n), b(n);
      for (float& x : a) x = normal(rng);
      for (float& x : b) x = normal(rng);
      float dot_lanes[8] = {}, square_lanes[8] = {};
      size_t i = 0;
      for (; i + 8 <= n; i += 8)
        for (size_t l = 0; l < 8; ++l) {
          dot_lanes[l] += a[i + l] * b[i + l];
          square_lanes[l] += b[i + l] * b[i + l];
        }
      auto lanes_total = [](const float* lanes) {
        float pairs[4];
        for (size_t l = 0; l < 4; ++l) pairs[l] = lanes[l] + lanes[l + 4];
        return pairs[0] + pairs[1] + pairs[2] + pairs[3];
      };
      float dot = lanes_total(dot_lanes), squares = lanes_total(square_lanes);
      for (; i < n; ++i) {
        dot += a[i] * b[i];
        squares += b[i] * b[i];
      }
      auto got = index_kernels::dot_and_squares(ScoreKernel::Sse, a.data(), b.data(), n);
      EXPECT_EQ(std::bit_cast<uint32_t>(got.dot), std::bit_cast<uint32_t>(dot))
          << n << ": " << got.dot << " against " << dot;
      EXPECT_EQ(std::bit_cast<uint32_t>(got.squares), std::bit_cast<uint32_t>(squares)) << n;
      if (index_kernels::supported(ScoreKernel::Avx2)) {
        // The wider kernel adds up in another order, with fused multiply-adds: close, not equal.
        auto wide = index_kernels::dot_and_squares(ScoreKernel::Avx2, a.data(), b.data(), n);
        EXPECT_NEAR(wide.dot, dot, 1e-4f * (1 + squares)) << n;
        EXPECT_NEAR(wide.squares, squares, 1e-4f * (1 + squares)) << n;
      }
    }
  }
  // A kernel that the processor lacks is never chosen: forcing it leaves the SSE one in use.
  KernelKept kept;
  index_kernels::force(ScoreKernel::Avx2);
  EXPECT_EQ(index_kernels::active(),
            index_kernels::supported(ScoreKernel::Avx2) ? ScoreKernel::Avx2 : ScoreKernel::Sse);
}

namespace {

// embeddings.json as a named pipe: whoever reads it waits until the test writes the text (and the
// test's write waits until a reader has opened it), so the test knows when the file is read.
class IndexFileFeed {
 public:
  explicit IndexFileFeed(const std::filesystem::path& dir) : path_(dir / "embeddings.json") {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  }
  // Writes `text` once a reader has opened the pipe, and ends the file.
  void feed(const std::string& text) {
    if (fed_) return;
    fed_ = true;
    int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)quarn::write_all(fd, text);
    ::close(fd);
  }
  // A reader that is still waiting (a failed test) gets an empty file.
  ~IndexFileFeed() { feed(""); }

 private:
  std::filesystem::path path_;
  bool fed_ = false;
};

}  // namespace

// A background load returns before the file is read (the pipe has no writer yet), and every use
// that comes before the read has ended waits for it: an ensure given the documents the file holds
// finds them in step and embeds nothing, and a search scores the file's vectors.
TEST(IndexBackgroundLoad, UsesBeforeTheFileIsReadWaitForIt) {
  TempDir tmp;
  IndexData data;
  data.entries["a"] = {content_hash("Alpha"), {1, 0, 0}};
  data.entries["b"] = {content_hash("Beta"), {0, 1, 0}};
  const std::string text = *serialize_index(data);
  // The pipe goes before the index: a test that fails before the file is fed lets its reader go.
  std::shared_ptr<EmbedIndex> index;
  IndexFileFeed file(tmp.path());
  index = EmbedIndex::load_in_background(tmp.path());

  RecordingModel model;
  Status ensured = err("not run");
  Result<std::vector<ScoredId>> hits = err("not run");
  std::thread search([&] {
    ensured = index->ensure(*model.embedder, docs_of({{"a", "Alpha"}, {"b", "Beta"}}));
    hits = index->search({0, 1, 0}, 5);
  });
  file.feed(text);
  search.join();
  ASSERT_TRUE(ensured.ok()) << ensured.error();
  EXPECT_TRUE(model.texts->empty()) << "the ensure did not wait for the file and embedded " << model.texts->size()
                                    << " texts";
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(ids_of(*hits), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(index->snapshot()->entries, data.entries);
}

// A background load given a start signal reads the file once the signal is given (the file as it
// stands then), or once the index is first used, which gives the signal; an index dropped unused
// and unsignalled ends its loader without reading.
TEST(IndexBackgroundLoad, WithAStartSignalTheFileIsReadWhenItIsGivenOrWhenTheIndexIsUsed) {
  IndexData before;
  before.entries["old"] = {content_hash("Old"), {1, 0, 0}};
  IndexData after;
  after.entries["new"] = {content_hash("New"), {0, 1, 0}};
  {
    TempDir tmp;
    write_file(tmp.path() / "embeddings.json", *serialize_index(before));
    auto start = std::make_shared<StartSignal>();
    auto index = EmbedIndex::load_in_background(tmp.path(), start);
    // The loader waits for the signal; the file changes meanwhile.
    ASSERT_TRUE(quarn::testing::eventually([&] { return start->waiting() == 1; })) << start->waiting() << " waiting";
    write_file(tmp.path() / "embeddings.json", *serialize_index(after));
    start->give();
    EXPECT_EQ(index->snapshot()->entries, after.entries);
  }
  {
    TempDir tmp;
    write_file(tmp.path() / "embeddings.json", *serialize_index(before));
    auto start = std::make_shared<StartSignal>();
    auto index = EmbedIndex::load_in_background(tmp.path(), start);
    EXPECT_EQ(index->snapshot()->entries, before.entries);
    EXPECT_TRUE(start->given());
  }
  {
    TempDir tmp;
    write_file(tmp.path() / "embeddings.json", *serialize_index(before));
    auto start = std::make_shared<StartSignal>();
    EmbedIndex::load_in_background(tmp.path(), start).reset();
    EXPECT_TRUE(start->given());
  }
}

// A file that cannot be parsed, read in the background, gives an empty index as one read at once
// does, with a warning in the log; the file stays until the next search rebuilds the index and
// replaces it. A missing file is no warning.
TEST(IndexBackgroundLoad, ADamagedFileStartsTheIndexEmptyAndIsLogged) {
  TempDir tmp;
  log::set_stdout(false);
  log::open_file(tmp.path() / "logs", "test.log");
  {
    TempDir missing;
    EXPECT_TRUE(EmbedIndex::load_in_background(missing.path())->snapshot()->entries.empty());
  }
  const std::string damaged = R"({"entries":{"a":{"hash":1,"vec":[0.5,)";
  write_file(tmp.path() / "embeddings.json", damaged);
  auto index = EmbedIndex::load_in_background(tmp.path());
  EXPECT_TRUE(index->snapshot()->entries.empty());
  EXPECT_EQ(read_file(tmp.path() / "embeddings.json"), damaged);
  const std::string log_text = read_file(tmp.path() / "logs" / "test.log");
  EXPECT_NE(log_text.find("[WARN] embeddings.json is not a valid index; the index starts empty"), std::string::npos)
      << log_text;
  EXPECT_EQ(log_text.find("WARN", log_text.find("WARN") + 1), std::string::npos)
      << "more than one warning: " << log_text;

  RecordingModel model;
  ASSERT_TRUE(index->ensure(*model.embedder, docs_of({{"a", "Alpha"}, {"b", "Beta"}})).ok());
  EXPECT_EQ(model.texts->size(), 2u);
  auto rewritten = parse_index(read_file(tmp.path() / "embeddings.json"));
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->entries.size(), 2u);
}

TEST(IndexSearch, HitsAsJson) {
  EXPECT_EQ(scored_ids_json({{"qn-1", 0.1f}, {"q\"2", -1.0f}}),
            R"([{"id":"qn-1","score":0.1},{"id":"q\"2","score":-1}])");
  EXPECT_EQ(scored_ids_json({}), "[]");
}
