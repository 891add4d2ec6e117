#include "embed.h"

#include "shell/logging.h"

namespace quarn {

Embedder::Embedder(EmbedderConfig config, ModelLoader loader)
    : config_(std::move(config)), loader_(std::move(loader)) {}

Result<Poisonable<EmbedFn>*> Embedder::model() {
  if (auto* cell = loaded_.load(std::memory_order_acquire)) return cell;
  // Only one caller loads; the others wait here. After a failed load the next waiter tries itself.
  std::lock_guard<std::mutex> guard(load_guard_);
  if (auto* cell = loaded_.load(std::memory_order_acquire)) return cell;
  Result<EmbedFn> created = err("");
  try {
    created = loader_(config_);
  } catch (const std::exception& e) {
    created = err(e.what());  // a load that ends abnormally is a failed load; the next caller retries
  }
  if (!created) return err("failed to load embedding model: " + created.error());
  cell_ = std::make_unique<Poisonable<EmbedFn>>(std::move(*created));
  loaded_.store(cell_.get(), std::memory_order_release);
  return cell_.get();
}

Status Embedder::ensure_loaded() {
  auto cell = model();
  if (!cell) return cell.take_error();
  return ok_status();
}

Result<Vectors> Embedder::run(const std::vector<std::string>& texts) {
  auto cell = model();
  if (!cell) return cell.take_error();
  auto fn = (*cell)->lock();
  if (!fn) return err("embedder mutex poisoned");
  auto vectors = (**fn)(texts);
  if (!vectors) return err("embedding failed: " + vectors.error());
  return std::move(*vectors);
}

Result<Vector> embed_query(Embedder& embedder, const std::string& query) {
  auto vectors = embedder.run({kQueryPrefix + query});
  if (!vectors) return vectors.take_error();
  if (vectors->empty()) return err("embedding model returned no query vector");
  return std::move(vectors->back());
}

void warm_up_embedder(std::shared_ptr<Embedder> embedder) {
  if (embedder->loaded()) return;
  Status loaded = embedder->ensure_loaded();
  // The warm-up belongs to start-up; its record carries the set-up's target.
  if (!loaded) log::warn("app_lib", "embedding model warm-up failed; search will load it on demand: " + loaded.error());
}

}  // namespace quarn
