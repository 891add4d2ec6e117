#include "index/index.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>
#include <unordered_map>

#include "index/content_hash.h"
#include "shell/logging.h"
#include "util/errors.h"
#include "util/file_io.h"

namespace quarn {

using index_internal::active_kernel;
using index_internal::BestHits;
using index_internal::cosine_with;
using index_internal::Kernel;
using index_internal::kernel_named;
using index_internal::sum_of_squares;

namespace {

constexpr const char* kLogTarget = "app_lib::index";

// The entries of an index file; none when there is no file, or when it cannot be read or parsed
// (which is logged: the index starts empty and the next save replaces the file).
IndexData read_index_file(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  if (!text) {
    log::warn(kLogTarget,
              file.filename().string() + " could not be read (" + text.error() + "); the index starts empty");
    return {};
  }
  if (!*text) return {};
  auto parsed = parse_index(**text);
  if (!parsed) {
    log::warn(kLogTarget, file.filename().string() + " is not a valid index; the index starts empty");
    return {};
  }
  return std::move(*parsed);
}

}  // namespace

std::shared_ptr<EmbedIndex> EmbedIndex::load(const std::filesystem::path& dir) {
  std::filesystem::path file = dir / "embeddings.json";
  IndexData data = read_index_file(file);
  return std::make_shared<EmbedIndex>(std::move(file), std::move(data));
}

std::shared_ptr<EmbedIndex> EmbedIndex::load_in_background(const std::filesystem::path& dir,
                                                           std::shared_ptr<StartSignal> start) {
  auto index = std::make_shared<EmbedIndex>(dir / "embeddings.json", IndexData{});
  index->loading_.store(true, std::memory_order_release);
  index->start_ = std::move(start);
  auto read = [raw = index.get()] {
    if (raw->start_) raw->start_->wait();
    IndexData data;
    try {
      data = read_index_file(raw->file_);
    } catch (const std::exception& e) {
      // Out of memory, say: as with a file that cannot be read, the index starts empty.
      log::warn(kLogTarget,
                raw->file_.filename().string() + " could not be read (" + e.what() + "); the index starts empty");
    }
    raw->finish_load(std::move(data));
  };
  try {
    index->loader_ = std::thread(read);
  } catch (const std::system_error&) {
    if (index->start_) index->start_->give();
    read();  // no thread to be had: read it here
  }
  return index;
}

EmbedIndex::EmbedIndex(std::filesystem::path file, IndexData data)
    : file_(std::move(file)), held_(Held{std::move(data), 0, nullptr, {}, std::nullopt}) {}

EmbedIndex::~EmbedIndex() {
  // The loader writes into this index: it ends first (given its signal, if it still waits).
  if (start_) start_->give();
  if (loader_.joinable()) loader_.join();
}

Result<Poisonable<EmbedIndex::Held>::Guard> EmbedIndex::lock_held() {
  auto guard = held_.lock();
  if (!guard) return err("index mutex poisoned");
  return std::move(*guard);
}

Result<Poisonable<EmbedIndex::Held>::Guard> EmbedIndex::lock_loaded() {
  await_load();
  return lock_held();
}

void EmbedIndex::finish_load(IndexData data) {
  if (auto held = lock_held()) (*held)->data = std::move(data);
  {
    std::lock_guard<std::mutex> lock(load_mutex_);
    loading_.store(false, std::memory_order_release);
  }
  loaded_.notify_all();
}

void EmbedIndex::await_load() {
  if (!loading_.load(std::memory_order_acquire)) return;
  if (start_) start_->give();  // needed now: the read waits for nothing else
  std::unique_lock<std::mutex> lock(load_mutex_);
  loaded_.wait(lock, [this] { return !loading_.load(std::memory_order_acquire); });
}

namespace {

bool same_docs(const std::vector<Doc>& a, const std::vector<Doc>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id || a[i].text != b[i].text) return false;
  return true;
}

}  // namespace

Status EmbedIndex::ensure(Embedder& embedder, const std::vector<Doc>& docs) {
  return ensure(embedder, std::make_shared<const DocList>(DocList{docs, {}, {}}));
}

Status EmbedIndex::ensure(Embedder& embedder, std::shared_ptr<const DocList> list) {
  const std::vector<Doc>& docs = list->docs;
  std::shared_ptr<const InStep> known;
  uint64_t generation = 0;
  {
    auto held = lock_loaded();
    if (!held) return held.take_error();
    known = (*held)->in_step;
    generation = (*held)->generation;
  }
  // The same documents as the last bring-in step, and the entries untouched since: in step.
  if (known && known->generation == generation) {
    if (known->list == list) return ok_status();
    if (same_docs(known->list->docs, docs)) {
      // The same documents in a new list (made after a change that left every text as it was):
      // the new one is remembered, so that its maker finds it next time.
      auto step = std::make_shared<InStep>(InStep{std::move(list), known->hashes, generation});
      auto held = lock_held();
      if (!held) return held.take_error();
      if ((*held)->in_step == known && (*held)->generation == generation) (*held)->in_step = std::move(step);
      return ok_status();
    }
  }

  // Hashing needs no lock; a text unchanged at its place in the list keeps its known hash.
  std::vector<uint64_t> hashes(docs.size());
  for (size_t i = 0; i < docs.size(); ++i) {
    bool unchanged = known && i < known->list->docs.size() && known->list->docs[i].text == docs[i].text;
    hashes[i] = unchanged ? known->hashes[i] : content_hash(docs[i].text);
  }
  // The document that stands for each id: the last one with it. An earlier one would be embedded
  // only to be replaced, and compared with the entry of another text it would look stale on every
  // call, so the entry follows the last one alone.
  std::unordered_map<std::string_view, size_t> last;
  last.reserve(docs.size());
  for (size_t i = 0; i < docs.size(); ++i) last[docs[i].id] = i;

  std::vector<size_t> stale;
  uint64_t expected = 0;  // the change count while no other call has changed the entries since
  {
    auto held = lock_held();
    if (!held) return held.take_error();
    const auto& entries = (*held)->data.entries;
    for (size_t i = 0; i < docs.size(); ++i) {
      if (last.find(docs[i].id)->second != i) continue;
      auto it = entries.find(docs[i].id);
      if (it == entries.end() || it->second.hash != hashes[i]) stale.push_back(i);
    }
    expected = (*held)->generation;
  }
  bool undisturbed = true;

  if (!stale.empty()) {
    std::vector<std::string> texts;
    texts.reserve(stale.size());
    for (size_t i : stale) texts.push_back(kPassagePrefix + docs[i].text);
    auto vectors = embedder.run(texts);
    if (!vectors) return vectors.take_error();
    if (vectors->size() != stale.size())
      return err("embedder returned " + std::to_string(vectors->size()) + " vectors for " +
                 std::to_string(stale.size()) + " documents");
    auto held = lock_held();
    if (!held) return held.take_error();
    for (size_t s = 0; s < stale.size(); ++s) {
      const Doc& doc = docs[stale[s]];
      (*held)->data.entries[doc.id] = IndexEntry{hashes[stale[s]], std::move((*vectors)[s])};
    }
    undisturbed = (*held)->generation == expected;
    expected = ++(*held)->generation;
  }

  auto step = std::make_shared<InStep>(InStep{std::move(list), std::move(hashes), 0});
  size_t before = 0, after = 0;
  {
    auto held = lock_held();
    if (!held) return held.take_error();
    auto& entries = (*held)->data.entries;
    undisturbed = undisturbed && (*held)->generation == expected;
    before = entries.size();
    std::erase_if(entries, [&last](const auto& item) { return last.count(item.first) == 0; });
    after = entries.size();
    if (after != before) ++(*held)->generation;
    // Another call that changed the entries meanwhile may have left them in step with its own
    // documents; only an undisturbed step is remembered.
    if (undisturbed) {
      step->generation = (*held)->generation;
      (*held)->in_step = std::move(step);
    }
  }

  if (stale.empty() && before == after) return ok_status();
  return persist();
}

std::shared_ptr<const DocList> EmbedIndex::remembered_docs() {
  auto held = lock_loaded();
  if (!held || !(*held)->in_step) return nullptr;
  return (*held)->in_step->list;
}

const std::vector<EmbedIndex::ScoringRow>& EmbedIndex::scoring_rows(Held& held, ScoreKernel k) {
  if (held.rows_generation == held.generation && held.rows_kernel == k) return held.rows;
  const Kernel& chosen = kernel_named(k);
  held.rows.clear();
  held.rows.reserve(held.data.entries.size());
  for (const auto& [id, entry] : held.data.entries) {
    const float* vec = entry.vec.data();
    float squares = chosen.with_squares(vec, vec, entry.vec.size()).squares;
    held.rows.push_back({&id, vec, entry.vec.size(), squares, std::sqrt(squares)});
  }
  held.rows_generation = held.generation;
  held.rows_kernel = k;
  return held.rows;
}

Result<std::vector<ScoredId>> EmbedIndex::search(const std::vector<float>& query, uint64_t k,
                                                 const std::unordered_set<std::string>* filter) {
  auto held = lock_loaded();
  if (!held) return held.take_error();
  if (k == 0) return std::vector<ScoredId>{};
  // One kernel for the whole search: the rows' sums of squares are that kernel's.
  const Kernel& scorer = active_kernel();
  const auto& rows = scoring_rows(**held, scorer.name);
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(k, rows.size()));
  BestHits best(wanted);
  const float* q = query.data();
  const float full_query_squares = sum_of_squares(q, query.size());
  const float full_query_norm = std::sqrt(full_query_squares);
  for (size_t r = 0; r < rows.size(); ++r) {
    // The vectors lie apart on the heap; fetch a later one's memory while this one is scored.
    if (r + 2 < rows.size()) {
      const char* p = reinterpret_cast<const char*>(rows[r + 2].vec);
      for (size_t off = 0; off < rows[r + 2].len * sizeof(float); off += 64) __builtin_prefetch(p + off);
    }
    const ScoringRow& row = rows[r];
    if (filter && filter->count(*row.id) == 0) continue;
    const size_t n = std::min(query.size(), row.len);
    float score = 0;
    if (n == query.size() && n == row.len) {
      // Both whole vectors: both sums of squares are known.
      float d = scorer.dot_only(q, row.vec, n).dot;
      score = full_query_squares == 0 || row.squares == 0 ? 0 : d / (full_query_norm * row.norm);
    } else {
      score = cosine_with(scorer, q, n == query.size() ? full_query_squares : sum_of_squares(q, n), row.vec, n);
    }
    best.offer({row.id, score, r});
  }
  return best.take();
}

Status EmbedIndex::persist() {
  auto save = prepare_save();
  if (!save) return save.take_error();
  return write_save(*save);
}

Result<EmbedIndex::PendingSave> EmbedIndex::prepare_save() {
  auto held = lock_loaded();
  if (!held) return held.take_error();
  auto serialized = serialize_index((*held)->data);
  if (!serialized) return err("failed to serialize index: " + serialized.error());
  return PendingSave{std::move(*serialized), (*held)->generation};
}

Status EmbedIndex::write_save(const PendingSave& save) {
  // One write at a time; a save of an older state than the one on disk is dropped.
  std::lock_guard<std::mutex> writing(write_mutex_);
  if (written_once_ && save.generation <= written_generation_) return ok_status();
  std::filesystem::path tmp = file_;
  tmp.replace_extension("json.tmp");
  if (auto failed = write_file_atomic(file_, save.text, tmp)) {
    bool committing = failed->stage == AtomicWriteFailure::Stage::Commit;
    return err((committing ? "failed to commit index: " : "failed to write index: ") + failed->text);
  }
  written_generation_ = save.generation;
  written_once_ = true;
  return ok_status();
}

Result<IndexData> EmbedIndex::snapshot() {
  auto held = lock_loaded();
  if (!held) return held.take_error();
  return (*held)->data;
}

}  // namespace quarn
