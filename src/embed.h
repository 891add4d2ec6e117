#pragma once
// The embedding model holder: loads the multilingual E5 small model at most once per run (on
// first use or from the warm-up thread), retries after a failed load, and runs one embedding at a
// time.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "embed/model_hub.h"
#include "util/poisonable.h"
#include "util/result.h"

namespace quarn {

using Vector = std::vector<float>;
using Vectors = std::vector<Vector>;

// A loaded model: one vector per text, in the order of the texts.
using EmbedFn = std::function<Result<Vectors>(const std::vector<std::string>& texts)>;

struct EmbedderConfig {
  std::filesystem::path cache_dir;  // models/ under the application-data directory
  HubSettings hub;
  // The ONNX Runtime library; empty: the one beside the executable, else the one found at build time.
  std::filesystem::path ort_library;
  size_t max_tokens = 512;
  // Texts are run in batches of at most this many tokens, padding included.
  size_t batch_token_budget = 8192;
};

// Creates the model. The default downloads the files when missing and creates the inference session.
using ModelLoader = std::function<Result<EmbedFn>(const EmbedderConfig& config)>;

Result<EmbedFn> load_e5_model(const EmbedderConfig& config);

class Embedder {
 public:
  explicit Embedder(EmbedderConfig config, ModelLoader loader = load_e5_model);
  Embedder(const Embedder&) = delete;
  Embedder& operator=(const Embedder&) = delete;

  // Loads the model unless it is loaded; a caller that finds a load under way waits for it.
  Status ensure_loaded();
  bool loaded() const { return loaded_.load(std::memory_order_acquire) != nullptr; }

  // One vector per text, in input order; all texts in one call of the model.
  Result<Vectors> run(const std::vector<std::string>& texts);

  const EmbedderConfig& config() const { return config_; }

 private:
  Result<Poisonable<EmbedFn>*> model();

  EmbedderConfig config_;
  ModelLoader loader_;
  std::mutex load_guard_;
  std::unique_ptr<Poisonable<EmbedFn>> cell_;  // written once, under load_guard_
  std::atomic<Poisonable<EmbedFn>*> loaded_{nullptr};
};

inline constexpr const char* kQueryPrefix = "query: ";
inline constexpr const char* kPassagePrefix = "passage: ";

// The vector of a search query (embedded with the query prefix).
Result<Vector> embed_query(Embedder& embedder, const std::string& query);

// The start-up thread's body: loads the model early; a failure is only logged.
void warm_up_embedder(std::shared_ptr<Embedder> embedder);

}  // namespace quarn
