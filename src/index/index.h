#pragma once
// The embedding index: one vector per issue id with the hash of the text it was computed from,
// kept in memory and in `embeddings.json`, brought in step with the issue caches before a search.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "embed.h"
#include "index/index_file.h"
#include "index/kernels.h"
#include "index/ranking.h"
#include "util/poisonable.h"
#include "util/result.h"
#include "util/start_signal.h"

namespace quarn {

// One document to index: an issue id and the text embedded for it.
struct Doc {
  std::string id;
  std::string text;
};

// Documents with what they were made from: the sources (each one issue cache, say) in list order,
// each with a change count that names its content, and where its documents end in `docs`. Lists
// with equal counts hold equal documents; a list without sources promises nothing.
struct DocList {
  std::vector<Doc> docs;
  std::vector<uint64_t> versions;
  std::vector<size_t> ends;
};

class EmbedIndex {
 public:
  // The index of `embeddings.json` in `dir`, read before it returns; empty when that file is
  // missing or not valid (a file that is there but cannot be read or parsed is logged, and left
  // for the next save to replace).
  static std::shared_ptr<EmbedIndex> load(const std::filesystem::path& dir);
  // The same, read on a thread of its own: it returns at once, and every use of the index waits
  // until the file has been read. With `start`, the thread reads once that signal is given; the
  // first use of the index gives it.
  static std::shared_ptr<EmbedIndex> load_in_background(const std::filesystem::path& dir,
                                                        std::shared_ptr<StartSignal> start = nullptr);

  EmbedIndex(std::filesystem::path file, IndexData data);
  ~EmbedIndex();
  EmbedIndex(const EmbedIndex&) = delete;
  EmbedIndex& operator=(const EmbedIndex&) = delete;

  // Embeds the documents that are new or whose text changed, drops entries of ids not given, and
  // rewrites the file when anything changed. Of several documents with one id, the last in the
  // list is the one its entry follows; the others are neither embedded nor compared.
  Status ensure(Embedder& embedder, const std::vector<Doc>& docs);
  // The same for a shared list, which is remembered without a copy; given the remembered list
  // again while the entries are unchanged, there is nothing to do.
  Status ensure(Embedder& embedder, std::shared_ptr<const DocList> list);

  // The k best entries by cosine similarity to `query`, best first; only ids in `filter` when given.
  Result<std::vector<ScoredId>> search(const std::vector<float>& query, uint64_t k,
                                       const std::unordered_set<std::string>* filter = nullptr);

  // The documents of the last bring-in step that left the entries in step with them, or null. A
  // caller whose documents are still these can pass them back instead of building a new list.
  std::shared_ptr<const DocList> remembered_docs();

  Status persist();

  // The two halves of persist: the text of the current entries with the change count it reflects
  // (under the lock), and the write of that text (without it). A save whose change count is not
  // newer than the one already written is skipped, so saves never land out of order.
  struct PendingSave {
    std::string text;
    uint64_t generation = 0;
  };
  Result<PendingSave> prepare_save();
  Status write_save(const PendingSave& save);

  // A copy of the entries (tests, benchmarks).
  Result<IndexData> snapshot();

  const std::filesystem::path& file() const { return file_; }

 private:
  // The documents of the last bring-in step that left the entries exactly in step with them, with
  // their texts' hashes and the change count the entries had then. An ensure given the same
  // documents while the count is unchanged has nothing to do; one given a changed list hashes only
  // the texts that differ from these.
  struct InStep {
    std::shared_ptr<const DocList> list;
    std::vector<uint64_t> hashes;
    uint64_t generation = 0;
  };

  // One entry as a search reads it: its id and vector in place in the map, with the vector's sum
  // of squares and its square root taken once.
  struct ScoringRow {
    const std::string* id;
    const float* vec;
    size_t len;
    float squares;
    float norm;
  };

  struct Held {
    IndexData data;
    // Counts changes of the entries, so an older save never replaces a newer file and rows made
    // before a change are never read after it.
    uint64_t generation = 0;
    std::shared_ptr<const InStep> in_step;
    // The entries in the map's order, made by the first search after a change (for rows_generation).
    std::vector<ScoringRow> rows;
    std::optional<uint64_t> rows_generation;
    ScoreKernel rows_kernel = ScoreKernel::Sse;  // whose sums of squares the rows hold
  };

  // The held entries under the lock, or the error "index mutex poisoned" when an earlier holder
  // left by an exception.
  Result<Poisonable<Held>::Guard> lock_held();
  // The same once a background load has put its entries in place (await_load).
  Result<Poisonable<Held>::Guard> lock_loaded();
  // Puts the entries read by a background load in place and lets the waiting uses go on.
  void finish_load(IndexData data);
  // Waits until a background load has put its entries in place.
  void await_load();

  // The rows of the current entries for `kernel`, made again when the entries changed since they
  // were made, or were made with another kernel.
  static const std::vector<ScoringRow>& scoring_rows(Held& held, ScoreKernel kernel);

  std::filesystem::path file_;
  Poisonable<Held> held_;
  std::mutex write_mutex_;
  uint64_t written_generation_ = 0;  // under write_mutex_
  bool written_once_ = false;        // under write_mutex_

  // A background load: set before the index is shared, cleared (under load_mutex_) once its
  // entries are in place.
  std::atomic<bool> loading_{false};
  std::mutex load_mutex_;
  std::condition_variable loaded_;
  std::thread loader_;                  // joined by the destructor
  std::shared_ptr<StartSignal> start_;  // what the loader waits for, if anything
};

}  // namespace quarn
