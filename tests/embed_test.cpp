/*
 * Tests for the embedding stack: the ONNX Runtime runner, the tokenizer, batch planning and mean
 * pooling, the lazily loading Embedder, and the model-hub download client. Runner and pipeline
 * tests use the tiny fixture model, whose hidden state follows a fixed formula, so outputs can be
 * checked exactly or to 1e-5. Embedder tests inject a loader that counts calls and uses latches to
 * hold the first load while other threads call in. Hub tests serve files from a local httplib
 * server on a free loopback port and check the cache, error texts and leftover files.
 */
#include "embed.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sentencepiece_processor.h>
#include <atomic>
#include <cmath>
#include <latch>
#include <thread>

#include "embed/model_hub.h"
#include "embed/ort_session.h"
#include "embed/pipeline.h"
#include "embed/tokenizer.h"
#include "embed_fixtures.h"
#include "shell/logging.h"
#include "test_support.h"

using namespace quarn;
using quarn::testing::install_tiny_model;
using quarn::testing::read_file;
using quarn::testing::TempDir;
using quarn::testing::tiny_embedding;
using quarn::testing::tiny_model_files;

namespace {

// Every runner test resolves the runtime library the same way, passing an empty argument to
// ort::resolve_library.
std::filesystem::path ort_library() { return ort::resolve_library({}); }

// Gives the fixture's mean-and-normalise reference result under the test's Vector type, so
// comparisons against pipeline output use one type.
Vector expected_vector(const std::vector<int64_t>& ids) { return quarn::testing::tiny_expected_vector(ids); }

}  // namespace

TEST(OrtRunner, RunsTheTinyModelThroughOurApiDeclaration) {
  // Each memory setting calls slots of its own (session and run configuration entries, the
  // environment's arena); a wrong slot fails or crashes here.
  RunMemory no_shrink, shrink_each_run, weights_in_arena, exact_arena;
  no_shrink.shrink = RunMemory::Shrink::Never;
  shrink_each_run.shrink = RunMemory::Shrink::AfterEachRun;
  weights_in_arena.weights_outside_arena = false;
  exact_arena.exact_arena = true;
  const std::pair<const char*, RunMemory> settings[] = {{"ours", RunMemory{}},
                                                        {"runtime defaults", RunMemory::runtime_defaults()},
                                                        {"unpooled", RunMemory::unpooled()},
                                                        {"no shrink", no_shrink},
                                                        {"shrink after each run", shrink_each_run},
                                                        {"weights in arena", weights_in_arena},
                                                        {"environment's exact arena", exact_arena}};
  auto runtime = ort::load_runtime(ort_library());
  ASSERT_TRUE(runtime.ok()) << runtime.error();
  // The runtime must report both the configuration slots and the exact-arena entry, or the
  // settings below could not all be exercised.
  EXPECT_TRUE((*runtime)->has_settings_slots) << (*runtime)->version;
  EXPECT_TRUE((*runtime)->exact_arena);
  // Each setting builds its own runner from scratch, so one setting's arena or shrink choice
  // cannot affect the next.
  for (const auto& [name, memory] : settings) {
    SCOPED_TRACE(name);
    auto runner = OrtRunner::create(ort_library(), tiny_model_files().model, 1, memory);
    ASSERT_TRUE(runner.ok()) << runner.error();
    EXPECT_EQ((*runner)->input_names(), (std::vector<std::string>{"input_ids", "attention_mask", "token_type_ids"}));
    EXPECT_EQ((*runner)->output_name(), "last_hidden_state");

    // Two sequences of four tokens. Id 999 is the last row of the fixture's 1000-row table, and
    // the final token is masked out.
    std::vector<int64_t> ids = {0, 5, 7, 2, 0, 999, 2, 1};
    std::vector<int64_t> mask = {1, 1, 1, 1, 1, 1, 1, 0};
    // A run inside a call of several (no shrink after it), then the call's last run.
    auto state = (*runner)->run(ids, mask, 2, 4, /*ends_call=*/false);
    ASSERT_TRUE(state.ok()) << state.error();
    ASSERT_EQ(state->batch(), 2u);
    ASSERT_EQ(state->seq(), 4u);
    ASSERT_EQ(state->hidden(), 384u);
    // The hidden state is checked for all eight tokens, the masked one included, since the runner
    // returns raw per-token rows. Example: id 5, element 0 gives (155 % 17 - 8) / 8 = (2 - 8) / 8
    // = -0.75.
    for (size_t t = 0; t < ids.size(); ++t)
      for (size_t j : {size_t{0}, size_t{1}, size_t{100}, size_t{383}})
        ASSERT_EQ(state->data()[t * 384 + j], tiny_embedding(ids[t], j)) << "token " << t << " element " << j;

    // A token id outside the model's table is the runtime's error, not a crash.
    auto bad = (*runner)->run({0, 5000, 2}, {1, 1, 1}, 1, 3);
    // Id 5000 lies beyond the 1000 rows the fixture model was built with.
    ASSERT_FALSE(bad.ok());
    EXPECT_FALSE(bad.error().empty());
  }
}

TEST(OrtRunner, LoadErrorsAreOrdinaryErrors) {
  auto missing_library = OrtRunner::create("/nonexistent/libonnxruntime.so.1", tiny_model_files().model);
  ASSERT_FALSE(missing_library.ok());
  // rfind with position 0 equal to 0 means the error starts with this prefix; the loader's own
  // reason follows it.
  EXPECT_EQ(missing_library.error().rfind("cannot load the ONNX Runtime library /nonexistent/libonnxruntime.so.1: ", 0),
            0u)
      << missing_library.error();

  TempDir tmp;
  quarn::testing::write_file(tmp.path() / "model.onnx", "not a model");
  auto damaged = OrtRunner::create(ort_library(), tmp.path() / "model.onnx");
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().rfind("cannot create the inference session for ", 0), 0u) << damaged.error();
}

// Checks that tokenizer ids are the SentencePiece ids shifted up by one, framed by BOS and EOS,
// and cut to the length limit.
TEST(Tokenizer, XlmRobertaIdsFramedAndCut) {
  auto tok = Tokenizer::load(tiny_model_files().tokenizer, 512);
  ASSERT_TRUE(tok.ok()) << tok.error();
  sentencepiece::SentencePieceProcessor sp;
  ASSERT_TRUE(sp.Load(tiny_model_files().tokenizer.string()).ok());

  std::string text = "passage: Fehler beim Laden der Übersicht ☃";
  std::vector<int> pieces;
  ASSERT_TRUE(sp.Encode(text, &pieces).ok());
  auto ids = tok->encode(text);
  ASSERT_TRUE(ids.ok());
  // Exactly one id per piece plus the two frame ids; nothing is merged or dropped.
  ASSERT_EQ(ids->size(), pieces.size() + 2);
  EXPECT_EQ(ids->front(), kBosId);
  EXPECT_EQ(ids->back(), kEosId);
  bool saw_unknown = false;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i] == sp.unk_id()) {
      saw_unknown = true;
      // Unknown pieces map to kUnkId instead of being shifted like the other pieces.
      EXPECT_EQ((*ids)[i + 1], kUnkId);
    } else {
      EXPECT_EQ((*ids)[i + 1], pieces[i] + 1);
      EXPECT_GT((*ids)[i + 1], kUnkId);
    }
  }
  EXPECT_TRUE(saw_unknown) << "the snowman is not in the tiny vocabulary";

  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += "board issue search ";
  auto cut = tok->encode(long_text);
  // 600 repeats make far more than 512 pieces; the cut keeps the BOS and EOS frame, so 510 content
  // ids remain.
  ASSERT_EQ(cut->size(), 512u);
  EXPECT_EQ(cut->front(), kBosId);
  EXPECT_EQ(cut->back(), kEosId);
  auto empty = tok->encode("");
  // Empty text still yields the two frame ids, so a sequence is never empty.
  EXPECT_EQ(*empty, (std::vector<int64_t>{kBosId, kEosId}));
}

// Checks three rules for every budget: each text appears in exactly one batch, batches come in
// ascending length order, and a batch of two or more texts fits size times longest within the
// budget.
TEST(Pipeline, BatchPlanIsBoundedSortedAndComplete) {
  // The text of length 512 exceeds budgets 1, 10 and 16 on its own, so it has to form a
  // single-item batch, which the size check exempts.
  std::vector<size_t> lengths = {5, 2, 9, 2, 7, 3, 512, 4};
  for (size_t budget : {size_t{1}, size_t{10}, size_t{16}, size_t{100000}}) {
    auto batches = plan_batches(lengths, budget);
    std::vector<int> seen(lengths.size(), 0);
    size_t previous_longest = 0;
    for (const auto& b : batches) {
      ASSERT_FALSE(b.empty());
      size_t longest = 0;
      for (size_t i : b) {
        ++seen[i];
        longest = std::max(longest, lengths[i]);
        EXPECT_GE(lengths[i], previous_longest);
      }
      if (b.size() > 1) {
        // With budget 10, for example, the two 2s and the 3 cost 3 * 3 = 9 and may share a batch,
        // but adding the 4 would cost 4 * 4 = 16.
        EXPECT_LE(b.size() * longest, budget);
      }
      previous_longest = longest;
    }
    for (int n : seen) EXPECT_EQ(n, 1);
  }
  // 8 texts padded to 512 cost 4096, within 100000, so everything fits in one batch.
  EXPECT_EQ(plan_batches(lengths, 100000).size(), 1u);
  // At budget 1 even two length-2 texts cost 4, so every text is alone.
  EXPECT_EQ(plan_batches(lengths, 1).size(), lengths.size());
  EXPECT_TRUE(plan_batches({}, 10).empty());
}

// Budgets 1, 40 and 100000 split the same five texts into different batches. The results must
// match the reference to 1e-5 and must be bit-identical across budgets.
TEST(Pipeline, MeanPoolsOverTheMaskInInputOrderWhateverTheBatches) {
  auto tok = Tokenizer::load(tiny_model_files().tokenizer, 512);
  ASSERT_TRUE(tok.ok());
  std::vector<std::string> texts = {"passage: a much longer text about the board and the search index cache",
                                    "query: login", "passage: ", "passage: Größe schließen Projekt",
                                    "passage: drag drop column order filter query vector crash"};
  std::vector<Vectors> results;
  for (size_t budget : {size_t{1}, size_t{40}, size_t{100000}}) {
    auto runner = OrtRunner::create(ort_library(), tiny_model_files().model, 1);
    ASSERT_TRUE(runner.ok()) << runner.error();
    TextEmbedding pipeline(Tokenizer::load(tiny_model_files().tokenizer, 512).value(), std::move(*runner), budget);
    auto vectors = pipeline.embed(texts);
    ASSERT_TRUE(vectors.ok()) << vectors.error();
    ASSERT_EQ(vectors->size(), texts.size());
    results.push_back(std::move(*vectors));
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    // Only the budget-1 run is compared with the reference; the others are compared exactly with
    // it below.
    Vector expected = expected_vector(*tok->encode(texts[i]));
    ASSERT_EQ(results[0][i].size(), 384u);
    for (size_t j = 0; j < 384; ++j) ASSERT_NEAR(results[0][i][j], expected[j], 1e-5f) << "text " << i;
    // Padding never enters a vector, so batching changes nothing.
    EXPECT_EQ(results[1][i], results[0][i]) << "text " << i;
    EXPECT_EQ(results[2][i], results[0][i]) << "text " << i;
  }
}

namespace {

// The first entry carries a number taken from the text, so a test can tell which text produced a
// vector.
Vector unit(float x) { return Vector{x, 0, 0}; }

// A loader that counts its calls and can be held inside the load until the test releases it.
struct GatedLoader {
  // Calls are numbered from 1 across every load attempt, failed ones included.
  std::atomic<int> calls{0};
  // Calls numbered up to this value return the "hub unreachable" error.
  std::atomic<int> fail_first{0};
  // Counted down when the first call enters the load, so the test knows a load is in progress.
  std::latch entered{1};
  // Holds the first call inside the load until the test counts it down.
  std::latch release{1};
  // False lets the first call pass without waiting; the latches are then never used.
  bool gate = true;
  // Shared with every returned function, so the test sees each text the model was given, whatever
  // the embedder keeps.
  std::shared_ptr<std::vector<std::string>> texts = std::make_shared<std::vector<std::string>>();

  ModelLoader loader() {
    return [this](const EmbedderConfig&) -> Result<EmbedFn> {
      // Only the first call can be held, so later retries never block.
      int n = ++calls;
      if (n == 1 && gate) {
        entered.count_down();
        release.wait();
      }
      if (n <= fail_first) return err("hub unreachable");
      auto seen = texts;
      return EmbedFn([seen](const std::vector<std::string>& in) -> Result<Vectors> {
        Vectors out;
        for (const auto& t : in) {
          seen->push_back(t);
          // The text's length in bytes becomes the first entry.
          out.push_back(unit(static_cast<float>(t.size())));
        }
        return out;
      });
    };
  }
};

}  // namespace

TEST(Embedder, ASearchDuringWarmUpWaitsAndTheModelLoadsOnce) {
  GatedLoader gated;
  auto embedder = std::make_shared<Embedder>(EmbedderConfig{}, gated.loader());
  // The warm-up runs on its own thread because it blocks inside the gated load.
  std::thread warm([embedder] { warm_up_embedder(embedder); });
  gated.entered.wait();  // the warm-up is inside the load
  EXPECT_FALSE(embedder->loaded());
  std::latch search_started{1};
  Result<Vector> vector = err("not run");
  std::thread search([&] {
    search_started.count_down();
    vector = embed_query(*embedder, "crash on start");
  });
  // search_started only shows that the thread began. The search may reach the embedder before or
  // after the release, and in either case the load count must stay at one.
  search_started.wait();
  gated.release.count_down();
  warm.join();
  search.join();
  ASSERT_TRUE(vector.ok()) << vector.error();
  // embed_query adds "query: " before the text, so the vector's first entry is the 21 bytes of
  // "query: crash on start".
  EXPECT_EQ(*vector, unit(static_cast<float>(std::string("query: crash on start").size())));
  EXPECT_EQ(gated.calls.load(), 1);
  EXPECT_TRUE(embedder->loaded());
  EXPECT_EQ(*gated.texts, std::vector<std::string>{"query: crash on start"});
}

TEST(Embedder, AFailedLoadIsRetriedByTheNextCaller) {
  GatedLoader gated;
  gated.fail_first = 1;
  auto embedder = std::make_shared<Embedder>(EmbedderConfig{}, gated.loader());
  Result<Vectors> first = err("not run");
  // This thread makes the first load call, which fails once released.
  std::thread loader_thread([&] { first = embedder->run({"a"}); });
  gated.entered.wait();
  Result<Vectors> second = err("not run");
  std::latch second_started{1};
  std::thread waiter([&] {
    second_started.count_down();
    second = embedder->run({"bb"});
  });
  second_started.wait();
  gated.release.count_down();
  loader_thread.join();
  waiter.join();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "failed to load embedding model: hub unreachable");
  ASSERT_TRUE(second.ok()) << second.error();
  // The waiting caller started a second load instead of sharing the first call's failure.
  EXPECT_EQ(gated.calls.load(), 2);
}

TEST(Embedder, EveryCallRetriesUntilALoadSucceeds) {
  GatedLoader gated;
  gated.gate = false;
  // Calls 1 and 2 fail and call 3 succeeds. The fourth embedding call reuses the loaded function,
  // so the count stays at 3.
  gated.fail_first = 2;
  Embedder embedder(EmbedderConfig{}, gated.loader());
  EXPECT_EQ(embedder.run({"x"}).error(), "failed to load embedding model: hub unreachable");
  EXPECT_EQ(embed_query(embedder, "x").error(), "failed to load embedding model: hub unreachable");
  EXPECT_TRUE(embed_query(embedder, "x").ok());
  EXPECT_TRUE(embedder.run({"y"}).ok());
  EXPECT_EQ(gated.calls.load(), 3);
}

TEST(Embedder, ErrorTexts) {
  auto with = [](EmbedFn fn) {
    // Wraps a ready embedding function in a loader that always succeeds, so only embedding errors
    // are tested.
    return std::make_unique<Embedder>(EmbedderConfig{}, [fn](const EmbedderConfig&) -> Result<EmbedFn> { return fn; });
  };
  auto failing = with([](const std::vector<std::string>&) -> Result<Vectors> { return err("out of memory"); });
  EXPECT_EQ(failing->run({"a"}).error(), "embedding failed: out of memory");
  EXPECT_EQ(embed_query(*failing, "a").error(), "embedding failed: out of memory");

  auto nothing = with([](const std::vector<std::string>&) -> Result<Vectors> { return Vectors{}; });
  // An empty result for a one-text query is an error, not an empty vector.
  EXPECT_EQ(embed_query(*nothing, "a").error(), "embedding model returned no query vector");

  int calls = 0;
  auto throwing = with([&calls](const std::vector<std::string>&) -> Result<Vectors> {
    if (++calls == 1) throw std::runtime_error("abnormal end");
    return Vectors{{1}};
  });
  // The exception leaves run unchanged in type. Afterwards the embedder refuses every call with
  // the poisoned-mutex error and never calls the function again, so calls stays 1.
  EXPECT_THROW((void)throwing->run({"a"}), std::runtime_error);
  EXPECT_EQ(throwing->run({"a"}).error(), "embedder mutex poisoned");
  EXPECT_EQ(calls, 1);
}

TEST(Embedder, ALoadThatThrowsIsAFailedLoad) {
  int calls = 0;
  auto embedder = std::make_shared<Embedder>(EmbedderConfig{}, [&calls](const EmbedderConfig&) -> Result<EmbedFn> {
    if (++calls == 1) throw std::runtime_error("tokenizer file damaged");
    return EmbedFn([](const std::vector<std::string>& in) -> Result<Vectors> { return Vectors(in.size(), Vector{1}); });
  });
  // A load that throws counts as a failed load: warm-up returns normally and leaves the model
  // unloaded.
  warm_up_embedder(embedder);  // must not end the program
  EXPECT_FALSE(embedder->loaded());
  // The next call loads again, and the second loader call succeeds.
  EXPECT_TRUE(embedder->run({"a"}).ok());
  EXPECT_EQ(calls, 2);
}

TEST(Embedder, FailedWarmUpIsLoggedAsAWarning) {
  TempDir tmp;
  // Logging goes only to the file, which the test reads back after the warm-up.
  log::set_stdout(false);
  log::open_file(tmp.path(), "test.log");
  auto embedder = std::make_shared<Embedder>(
      EmbedderConfig{}, [](const EmbedderConfig&) -> Result<EmbedFn> { return err("no route to host"); });
  warm_up_embedder(embedder);
  std::string logged = read_file(tmp.path() / "test.log");
  EXPECT_NE(logged.find("[app_lib][WARN] embedding model warm-up failed; search will load it on demand: "
                        "failed to load embedding model: no route to host"),
            std::string::npos)
      << logged;
}

TEST(Embedder, LoadsTheE5PipelineFromItsCache) {
  TempDir tmp;
  EmbedderConfig config;
  config.cache_dir = tmp.path() / "models";
  // Port 9 on loopback serves no hub; the test passes only if both files come from the cache
  // installed below.
  config.hub.base_url = "http://127.0.0.1:9";  // never reached: the files are in the cache
  install_tiny_model(config.hub, config.cache_dir);
  // Built from the configuration alone, so the embedder uses its own loader: cached hub files,
  // then the tokenizer and ONNX runner.
  Embedder embedder(config);
  auto vector = embed_query(embedder, "login");
  ASSERT_TRUE(vector.ok()) << vector.error();
  auto tok = Tokenizer::load(tiny_model_files().tokenizer, 512);
  Vector expected = expected_vector(*tok->encode("query: login"));
  ASSERT_EQ(vector->size(), 384u);
  for (size_t j = 0; j < 384; ++j) ASSERT_NEAR((*vector)[j], expected[j], 1e-5f);

  EmbedderConfig no_library = config;
  // The rest of the configuration is the same, so the failure comes only from the runtime library.
  no_library.ort_library = tmp.path() / "missing.so";
  Embedder broken(no_library);
  auto failed = broken.run({"x"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("failed to load embedding model: cannot load the ONNX Runtime library ", 0), 0u)
      << failed.error();
}

// ---- the model-hub client against a local server ----

namespace {

// A local hub: it binds a free loopback port, serves on its own thread, and counts requests
// through the logger, which runs once per handled request.
struct HubServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<int> requests{0};

  HubServer() {
    server.set_logger([this](const httplib::Request&, const httplib::Response&) { ++requests; });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  ~HubServer() {
    // Stop first so that listen_after_bind returns and the join can finish.
    server.stop();
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Files are requested under this path, so a download URL is the base URL followed by this prefix
// and the file name, as the error texts below show.
const std::string kPrefix = "/intfloat/multilingual-e5-small/resolve/fd1525a9fd15316a2d503bf26ab031a61d056e98/";

// Limits far above what a loaded machine takes to send a local file; the stall test sets its own.
HubSettings hub_at(const std::string& url) {
  HubSettings hub;
  hub.base_url = url;
  hub.connect_timeout_seconds = 60;
  hub.stall_timeout_seconds = 60;
  return hub;
}

std::string body_of(size_t n) {
  std::string s(n, '\0');
  // Repeating a to z, so a truncated or reordered copy cannot match the original.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

bool no_partial_files(const std::filesystem::path& dir) {
  std::error_code ec;
  // An error from the directory walk ends the loop early and counts as no partial file found.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != decltype(it){}; it.increment(ec))
    if (it->path().extension() == ".part") return false;
  return true;
}

}  // namespace

TEST(ModelHub, DownloadsOnceIntoTheCache) {
  HubServer hub;
  const std::string body = body_of(300000);
  hub.server.Get(kPrefix + "sentencepiece.bpe.model", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  TempDir tmp;
  auto settings = hub_at(hub.url());
  auto path = fetch_hub_file(settings, tmp.path() / "models", "sentencepiece.bpe.model");
  ASSERT_TRUE(path.ok()) << path.error();
  // The returned path is the cache location that hub_cache_path computes for the same settings.
  EXPECT_EQ(*path, hub_cache_path(settings, tmp.path() / "models", "sentencepiece.bpe.model"));
  EXPECT_EQ(read_file(*path), body);
  EXPECT_TRUE(no_partial_files(tmp.path()));
  int after_first = hub.requests.load();
  auto again = fetch_hub_file(settings, tmp.path() / "models", "sentencepiece.bpe.model");
  ASSERT_TRUE(again.ok());
  // A second fetch of a cached file makes no request at all.
  EXPECT_EQ(hub.requests.load(), after_first);
}

TEST(ModelHub, FollowsRedirects) {
  HubServer hub;
  hub.server.Get(kPrefix + "onnx/model.onnx",
                 [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/cdn/blob"); });
  hub.server.Get("/cdn/blob",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("weights", "text/plain"); });
  TempDir tmp;
  auto path = fetch_hub_file(hub_at(hub.url()), tmp.path(), "onnx/model.onnx");
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(read_file(*path), "weights");
}

TEST(ModelHub, FailuresLeaveNothingBehind) {
  HubServer hub;
  hub.server.Get(kPrefix + "missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not found", "text/plain");
  });
  hub.server.Get(kPrefix + "short", [](const httplib::Request&, httplib::Response& res) {
    // Announces 1000 bytes but sends only 500; returning false on a later offset ends the body
    // early.
    res.set_content_provider(1000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      std::string half(500, 'x');
      sink.write(half.data(), half.size());
      return true;
    });
  });
  std::latch stalled_client_gone{1};
  hub.server.Get(kPrefix + "stall", [&](const httplib::Request&, httplib::Response& res) {
    // Sends one byte, then holds the connection until the client has given up, which should take
    // about the 1-second stall limit.
    res.set_content_provider(1000, "application/octet-stream", [&](size_t, size_t, httplib::DataSink& sink) {
      sink.write("x", 1);
      stalled_client_gone.wait();
      return false;
    });
  });
  TempDir tmp;
  auto settings = hub_at(hub.url());
  // Only the stall case needs a short limit; the other limits stay at 60 seconds.
  settings.stall_timeout_seconds = 1;
  struct Case {
    const char* file;
    const char* expected;
  };
  for (auto [file, expected] : {Case{"missing", "the server answered with status 404"}, Case{"short", "download of "},
                                Case{"stall", "download of "}}) {
    auto path = fetch_hub_file(settings, tmp.path(), file);
    // Lets the blocked content provider return once the client has failed, so the server can stop
    // when the test ends.
    if (std::string(file) == "stall") stalled_client_gone.count_down();
    ASSERT_FALSE(path.ok()) << file;
    EXPECT_NE(path.error().find(expected), std::string::npos) << path.error();
    // Every failure carries the full URL, with the specific reason after "failed: ".
    EXPECT_EQ(path.error().rfind("download of " + hub.url() + kPrefix + file + " failed: ", 0), 0u) << path.error();
    // No file appears at the cache path after a failure, so a later fetch cannot mistake a partial
    // download for a cached file.
    EXPECT_FALSE(std::filesystem::exists(hub_cache_path(settings, tmp.path(), file))) << file;
  }
  EXPECT_TRUE(no_partial_files(tmp.path()));

  // A hub that is down.
  int port;
  {
    // The server binds a port and is destroyed at once, so nothing should be listening there when
    // the fetch runs.
    HubServer gone;
    port = gone.port;
  }
  auto down = fetch_hub_file(hub_at("http://127.0.0.1:" + std::to_string(port)), tmp.path(), "x");
  ASSERT_FALSE(down.ok());
  EXPECT_NE(down.error().find("failed: "), std::string::npos);
  EXPECT_TRUE(no_partial_files(tmp.path()));
}

TEST(ModelHub, FirstUseDownloadsTheModelThenLoadsIt) {
  HubServer hub;
  const auto& files = tiny_model_files();
  std::string model = read_file(files.model), tokenizer = read_file(files.tokenizer);
  hub.server.Get(kPrefix + "onnx/model.onnx", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(model, "application/octet-stream");
  });
  hub.server.Get(kPrefix + "sentencepiece.bpe.model", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(tokenizer, "application/octet-stream");
  });
  TempDir tmp;
  EmbedderConfig config;
  config.cache_dir = tmp.path() / "models";
  config.hub = hub_at(hub.url());
  Embedder embedder(config);
  // The first run downloads both files into an empty cache and then loads them; two texts yield
  // two vectors.
  auto vectors = embedder.run({"passage: one", "passage: two"});
  ASSERT_TRUE(vectors.ok()) << vectors.error();
  EXPECT_EQ(vectors->size(), 2u);
  // The cached model is byte-identical to what the hub served.
  EXPECT_EQ(read_file(hub_cache_path(config.hub, config.cache_dir, "onnx/model.onnx")), model);
}
