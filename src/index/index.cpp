#include "index/index.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <unordered_map>

#include "shell/logging.h"
#include "util/errors.h"
#include "util/file_io.h"
#include "util/json.h"
#include "util/siphash.h"

namespace quarn {

uint64_t content_hash(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + 1);
  bytes.append(text);
  bytes.push_back(static_cast<char>(0xff));
  return siphash13(0, 0, bytes);
}

namespace {

std::string json_string(const std::string& text) { return json_string_text(text); }

// Reads an index file event by event, so that each float is read from its own text (not widened
// through a double) and no document tree of millions of numbers is built.
class IndexReader : public nlohmann::json_sax<json> {
 public:
  IndexData data;

  bool complete() const { return done_ && seen_entries_; }

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return false; }

  bool number_integer(number_integer_t value) override {
    if (skipping()) return true;
    if (want_ == Want::VecElement) {
      // Non-negative integers arrive as unsigned, so a signed zero is the text "-0".
      scratch_.push_back(value == 0 ? -0.0f : static_cast<float>(value));
      return true;
    }
    return scalar();  // a negative hash is refused there
  }

  bool number_unsigned(number_unsigned_t value) override {
    if (skipping()) return true;
    if (want_ == Want::VecElement) {
      scratch_.push_back(static_cast<float>(value));
      return true;
    }
    if (want_ == Want::Hash) {
      entry_.hash = value;
      has_hash_ = true;
      want_ = Want::Key;
      return true;
    }
    return scalar();
  }

  bool number_float(number_float_t, const string_t& text) override {
    if (skipping()) return true;
    if (want_ == Want::VecElement) {
      float value = 0;
      auto res = std::from_chars(text.data(), text.data() + text.size(), value);
      if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return false;
      scratch_.push_back(value);
      return true;
    }
    return scalar();  // a fractional hash is refused there
  }

  bool start_object(std::size_t) override {
    if (skipping()) return push(Frame::Skip);
    switch (want_) {
      case Want::Root:
        want_ = Want::Key;
        return push(Frame::Root);
      case Want::Entries:
        data.entries.clear();
        seen_entries_ = true;
        want_ = Want::Key;
        return push(Frame::Entries);
      case Want::Entry:
        entry_ = IndexEntry{};
        has_hash_ = has_vec_ = false;
        want_ = Want::Key;
        return push(Frame::Entry);
      case Want::Skip:
        return push(Frame::Skip);
      default:
        return false;
    }
  }

  bool key(string_t& key) override {
    if (skipping()) return true;
    switch (stack_.back()) {
      case Frame::Root:
        want_ = key == "entries" ? Want::Entries : Want::Skip;
        return true;
      case Frame::Entries:
        id_ = key;
        want_ = Want::Entry;
        return true;
      case Frame::Entry:
        want_ = key == "hash" ? Want::Hash : key == "vec" ? Want::Vec : Want::Skip;
        return true;
      default:
        return false;
    }
  }

  bool end_object() override {
    Frame top = stack_.back();
    stack_.pop_back();
    switch (top) {
      case Frame::Skip:
        if (!skipping()) want_ = Want::Key;
        return true;
      case Frame::Entry:
        if (!has_hash_ || !has_vec_) return false;
        data.entries[id_] = std::move(entry_);
        want_ = Want::Key;
        return true;
      case Frame::Entries:
        want_ = Want::Key;
        return true;
      case Frame::Root:
        done_ = true;
        return true;
      default:
        return false;
    }
  }

  bool start_array(std::size_t) override {
    if (skipping()) return push(Frame::Skip);
    if (want_ == Want::Vec) {
      scratch_.clear();
      want_ = Want::VecElement;
      return push(Frame::Vec);
    }
    if (want_ == Want::Skip) return push(Frame::Skip);
    return false;
  }

  bool end_array() override {
    Frame top = stack_.back();
    stack_.pop_back();
    if (top == Frame::Skip) {
      if (!skipping()) want_ = Want::Key;
      return true;
    }
    if (top == Frame::Vec) {
      // One exact allocation per vector, so that vectors read in a row lie close in memory.
      entry_.vec.assign(scratch_.begin(), scratch_.end());
      has_vec_ = true;
      want_ = Want::Key;
      return true;
    }
    return false;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Frame { Root, Entries, Entry, Vec, Skip };
  enum class Want { Root, Key, Entries, Entry, Hash, Vec, VecElement, Skip, None };

  bool skipping() const { return !stack_.empty() && stack_.back() == Frame::Skip; }
  bool push(Frame frame) {
    // Unknown members are skipped level by level; a file nested past the common limit is refused.
    if (stack_.size() >= kMaxJsonDepth) return false;
    stack_.push_back(frame);
    return true;
  }
  // A string, boolean, null or plain number where one is met.
  bool scalar() {
    if (skipping()) return true;
    if (want_ == Want::Skip) {
      want_ = Want::Key;
      return true;
    }
    return false;
  }

  std::vector<Frame> stack_;
  Want want_ = Want::Root;
  bool seen_entries_ = false;
  bool done_ = false;
  std::string id_;
  IndexEntry entry_;
  std::vector<float> scratch_;
  bool has_hash_ = false;
  bool has_vec_ = false;
};

// A strict total order for hits: higher scores first, a score that is not a number last, and the
// map's order among equal scores.
struct Candidate {
  const std::string* id;
  float score;
  size_t seq;
};

bool ranks_before(const Candidate& a, const Candidate& b) {
  bool a_nan = std::isnan(a.score), b_nan = std::isnan(b.score);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.score != b.score) return a.score > b.score;
  return a.seq < b.seq;
}

}  // namespace

Result<std::string> serialize_index(const IndexData& data) {
  std::string out;
  out.reserve(32 + data.entries.size() * 64);
  out += "{\"entries\":{";
  bool first = true;
  for (const auto& [id, entry] : data.entries) {
    if (!first) out += ',';
    first = false;
    out += json_string(id);
    out += ":{\"hash\":";
    out += std::to_string(entry.hash);
    out += ",\"vec\":[";
    for (size_t i = 0; i < entry.vec.size(); ++i) {
      float v = entry.vec[i];
      if (!std::isfinite(v)) return err("the vector of " + json_string(id) + " holds a value that is not a finite number");
      if (i) out += ',';
      out += float_text(v);
    }
    out += "]}";
  }
  out += "}}";
  return out;
}

std::optional<IndexData> parse_index(std::string_view text) {
  // The reader would skip a byte-order mark; only white space may stand around the value.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  IndexReader reader;
  bool ok = json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true);
  if (!ok || !reader.complete()) return std::nullopt;
  return std::move(reader.data);
}

namespace {

typedef float Lanes __attribute__((vector_size(16)));

inline Lanes load_lanes(const float* p) {
  Lanes x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

inline float lane_sum(Lanes x) { return x[0] + x[1] + x[2] + x[3]; }

// Sums in two sets of four lanes held in vector registers (the sums may be taken in any order).
float sum_of_squares(const float* a, size_t n) {
  Lanes s0 = {}, s1 = {};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Lanes x0 = load_lanes(a + i), x1 = load_lanes(a + i + 4);
    s0 += x0 * x0;
    s1 += x1 * x1;
  }
  float s = lane_sum(s0 + s1);
  for (; i < n; ++i) s += a[i] * a[i];
  return s;
}

struct DotAndSquares {
  float dot;
  float squares;  // of b; 0 when not asked for
};

// The dot product of a and b and, with kSquares, b's sum of squares, in one pass. Both forms add
// up the dot product in the same order, so a score from a sum of squares taken apart is the same
// to the bit as one taken in the same pass.
template <bool kSquares>
DotAndSquares dot_and_squares_sse(const float* a, const float* b, size_t n) {
  Lanes d0 = {}, d1 = {}, s0 = {}, s1 = {};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Lanes x0 = load_lanes(a + i), x1 = load_lanes(a + i + 4);
    Lanes y0 = load_lanes(b + i), y1 = load_lanes(b + i + 4);
    d0 += x0 * y0;
    d1 += x1 * y1;
    if constexpr (kSquares) {
      s0 += y0 * y0;
      s1 += y1 * y1;
    }
  }
  float d = lane_sum(d0 + d1), s = kSquares ? lane_sum(s0 + s1) : 0.0f;
  for (; i < n; ++i) {
    d += a[i] * b[i];
    if constexpr (kSquares) s += b[i] * b[i];
  }
  return {d, s};
}

// The same with eight-float registers, for processors with AVX2 and FMA.
typedef float WideLanes __attribute__((vector_size(32)));

template <bool kSquares>
__attribute__((target("avx2,fma"))) DotAndSquares dot_and_squares_avx2(const float* a, const float* b, size_t n) {
  WideLanes d0 = {}, d1 = {}, s0 = {}, s1 = {};
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    WideLanes x0, x1, y0, y1;
    std::memcpy(&x0, a + i, sizeof x0);
    std::memcpy(&x1, a + i + 8, sizeof x1);
    std::memcpy(&y0, b + i, sizeof y0);
    std::memcpy(&y1, b + i + 8, sizeof y1);
    d0 += x0 * y0;
    d1 += x1 * y1;
    if constexpr (kSquares) {
      s0 += y0 * y0;
      s1 += y1 * y1;
    }
  }
  WideLanes d8 = d0 + d1, s8 = s0 + s1;
  float d = 0, s = 0;
  for (int j = 0; j < 8; ++j) {
    d += d8[j];
    if constexpr (kSquares) s += s8[j];
  }
  for (; i < n; ++i) {
    d += a[i] * b[i];
    if constexpr (kSquares) s += b[i] * b[i];
  }
  return {d, s};
}

using DotAndSquaresFn = DotAndSquares (*)(const float*, const float*, size_t);

// One kernel's two forms: with the second vector's sum of squares, and the dot product alone.
struct Kernel {
  ScoreKernel name;
  DotAndSquaresFn with_squares;
  DotAndSquaresFn dot_only;
};

constexpr Kernel kSseKernel{ScoreKernel::Sse, dot_and_squares_sse<true>, dot_and_squares_sse<false>};
constexpr Kernel kAvx2Kernel{ScoreKernel::Avx2, dot_and_squares_avx2<true>, dot_and_squares_avx2<false>};

bool has_avx2_and_fma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

const bool kWide = has_avx2_and_fma();

// The kernel in use: the widest the processor has, unless a test has chosen another.
std::atomic<const Kernel*> active_kernel{kWide ? &kAvx2Kernel : &kSseKernel};

const Kernel& kernel() { return *active_kernel.load(std::memory_order_acquire); }

// The cosine given the query prefix's sum of squares.
inline float cosine_with(const Kernel& k, const float* a, float a_squares, const float* b, size_t n) {
  auto [d, sb] = k.with_squares(a, b, n);
  if (a_squares == 0 || sb == 0) return 0;
  return d / (std::sqrt(a_squares) * std::sqrt(sb));
}

}  // namespace

float cosine_prefix(const float* a, size_t a_len, const float* b, size_t b_len) {
  size_t n = std::min(a_len, b_len);
  return cosine_with(kernel(), a, sum_of_squares(a, n), b, n);
}

namespace index_kernels {

bool supported(ScoreKernel k) { return k == ScoreKernel::Sse || kWide; }

ScoreKernel active() { return kernel().name; }

DotAndSquaresResult dot_and_squares(ScoreKernel k, const float* a, const float* b, size_t n) {
  const Kernel& chosen = k == ScoreKernel::Avx2 ? kAvx2Kernel : kSseKernel;
  auto [dot, squares] = chosen.with_squares(a, b, n);
  return {dot, squares};
}

ScoreKernel force(ScoreKernel k) {
  if (!supported(k)) k = ScoreKernel::Sse;
  const Kernel* chosen = k == ScoreKernel::Avx2 ? &kAvx2Kernel : &kSseKernel;
  return active_kernel.exchange(chosen, std::memory_order_acq_rel)->name;
}

}  // namespace index_kernels

std::string scored_ids_json(const std::vector<ScoredId>& hits) {
  std::string out = "[";
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i) out += ',';
    out += "{\"id\":" + json_string(hits[i].id) + ",\"score\":" + float_text(hits[i].score) + "}";
  }
  out += "]";
  return out;
}

namespace {

constexpr const char* kLogTarget = "app_lib::index";

// The entries of an index file; none when there is no file, or when it cannot be read or parsed
// (which is logged: the index starts empty and the next save replaces the file).
IndexData read_index_file(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  if (!text) {
    log::warn(kLogTarget, file.filename().string() + " could not be read (" + text.error() + "); the index starts empty");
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

std::shared_ptr<EmbedIndex> EmbedIndex::load_in_background(const std::filesystem::path& dir) {
  auto index = std::make_shared<EmbedIndex>(dir / "embeddings.json", IndexData{});
  index->loading_.store(true, std::memory_order_release);
  auto read = [raw = index.get()] {
    IndexData data;
    try {
      data = read_index_file(raw->file_);
    } catch (const std::exception& e) {
      // Out of memory, say: as with a file that cannot be read, the index starts empty.
      log::warn(kLogTarget, raw->file_.filename().string() + " could not be read (" + e.what() + "); the index starts empty");
    }
    raw->finish_load(std::move(data));
  };
  try {
    index->loader_ = std::thread(read);
  } catch (const std::system_error&) {
    read();  // no thread to be had: read it here
  }
  return index;
}

EmbedIndex::EmbedIndex(std::filesystem::path file, IndexData data)
    : file_(std::move(file)), held_(Held{std::move(data), 0, nullptr, {}, std::nullopt}) {}

EmbedIndex::~EmbedIndex() {
  // The loader writes into this index: it ends first.
  if (loader_.joinable()) loader_.join();
}

void EmbedIndex::finish_load(IndexData data) {
  if (auto held = held_.lock()) (*held)->data = std::move(data);
  {
    std::lock_guard<std::mutex> lock(load_mutex_);
    loading_.store(false, std::memory_order_release);
  }
  loaded_.notify_all();
}

void EmbedIndex::await_load() {
  if (!loading_.load(std::memory_order_acquire)) return;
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
  await_load();
  const std::vector<Doc>& docs = list->docs;
  std::shared_ptr<const InStep> known;
  uint64_t generation = 0;
  {
    auto held = held_.lock();
    if (!held) return err("index mutex poisoned");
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
      auto held = held_.lock();
      if (!held) return err("index mutex poisoned");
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
    auto held = held_.lock();
    if (!held) return err("index mutex poisoned");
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
      return err("embedder returned " + std::to_string(vectors->size()) + " vectors for " + std::to_string(stale.size()) +
                 " documents");
    auto held = held_.lock();
    if (!held) return err("index mutex poisoned");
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
    auto held = held_.lock();
    if (!held) return err("index mutex poisoned");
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
  await_load();
  auto held = held_.lock();
  if (!held || !(*held)->in_step) return nullptr;
  return (*held)->in_step->list;
}

const std::vector<EmbedIndex::ScoringRow>& EmbedIndex::scoring_rows(Held& held, ScoreKernel k) {
  if (held.rows_generation == held.generation && held.rows_kernel == k) return held.rows;
  const Kernel& chosen = k == ScoreKernel::Avx2 ? kAvx2Kernel : kSseKernel;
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
  await_load();
  auto held = held_.lock();
  if (!held) return err("index mutex poisoned");
  std::vector<ScoredId> hits;
  if (k == 0) return hits;
  // One kernel for the whole search: the rows' sums of squares are that kernel's.
  const Kernel& scorer = kernel();
  const auto& rows = scoring_rows(**held, scorer.name);
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(k, rows.size()));
  // The best `wanted` so far as a heap whose top is the one that ranks last, so each candidate is
  // weighed against it alone and the rest are never kept.
  std::vector<Candidate> best;
  best.reserve(wanted);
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
    Candidate candidate{row.id, score, r};
    if (best.size() < wanted) {
      best.push_back(candidate);
      std::push_heap(best.begin(), best.end(), ranks_before);
    } else if (ranks_before(candidate, best.front())) {
      std::pop_heap(best.begin(), best.end(), ranks_before);
      best.back() = candidate;
      std::push_heap(best.begin(), best.end(), ranks_before);
    }
  }
  std::sort_heap(best.begin(), best.end(), ranks_before);
  hits.reserve(best.size());
  for (const Candidate& c : best) hits.push_back({*c.id, c.score});
  return hits;
}

Status EmbedIndex::persist() {
  auto save = prepare_save();
  if (!save) return save.take_error();
  return write_save(*save);
}

Result<EmbedIndex::PendingSave> EmbedIndex::prepare_save() {
  await_load();
  auto held = held_.lock();
  if (!held) return err("index mutex poisoned");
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
  await_load();
  auto held = held_.lock();
  if (!held) return err("index mutex poisoned");
  return (*held)->data;
}

}  // namespace quarn
