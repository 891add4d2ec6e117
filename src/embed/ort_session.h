#pragma once
// An inference session of a sentence-embedding model on the CPU: token ids and attention mask in,
// the last hidden state out.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "embed/ort_api.h"
#include "util/result.h"

namespace quarn {

// The last hidden state of one run: [batch, seq, hidden] floats, owned by the runtime.
class HiddenState {
 public:
  HiddenState(const ort::OrtApi* api, ort::OrtValue* value, const float* data, size_t batch, size_t seq, size_t hidden);
  ~HiddenState();
  HiddenState(HiddenState&& other) noexcept;
  HiddenState& operator=(HiddenState&&) = delete;
  HiddenState(const HiddenState&) = delete;

  const float* data() const { return data_; }
  size_t batch() const { return batch_; }
  size_t seq() const { return seq_; }
  size_t hidden() const { return hidden_; }

 private:
  const ort::OrtApi* api_;
  ort::OrtValue* value_;
  const float* data_;
  size_t batch_, seq_, hidden_;
};

// How an inference session holds the working memory of its runs.
struct RunMemory {
  // The runtime's CPU memory arena: memory freed by one run is kept for the next. Off, every
  // tensor goes to the allocator and back, which is several times slower.
  bool arena = true;
  // One memory plan per input shape, laid out on the first run of that shape.
  bool mem_pattern = true;
  // The environment's arena, which grows by exactly what a run asks for, instead of the session's
  // own, which doubles each time it grows. The exact one, laid out anew for each batch (shrunk
  // after every run) or kept for a whole call, ends up with regions of sizes that later requests
  // do not fit, and a large call peaked higher with it than with the runtime's defaults; the
  // doubling one kept for the call and shrunk at its end peaks as the defaults do and holds what
  // the exact one held afterwards.
  bool exact_arena = false;
  // The model's weights in blocks of their own, outside the arena, so that the arena holds only
  // what runs use.
  bool weights_outside_arena = true;
  // When the arena gives back the regions that no tensor occupies: never, at the end of every run,
  // or at the end of the last run of a call (see OrtRunner::run). At the end of a call, a large
  // call's working memory is not kept for the rest of the process, while the runs of one call
  // reuse what the earlier ones grew instead of growing it anew from the allocator each time.
  enum class Shrink { Never, AfterEachRun, AfterEachCall };
  Shrink shrink = Shrink::AfterEachCall;

  // The runtime's defaults.
  static RunMemory runtime_defaults() { return {true, true, false, false, Shrink::Never}; }
  // Nothing kept between runs by the runtime itself.
  static RunMemory unpooled() { return {false, false, false, false, Shrink::Never}; }
};

class OrtRunner {
 public:
  // `threads` 0: one per core. Settings that the library cannot take (an older runtime) are left at
  // its defaults.
  static Result<std::unique_ptr<OrtRunner>> create(const std::filesystem::path& library,
                                                   const std::filesystem::path& model, int threads = 0,
                                                   RunMemory memory = {});
  ~OrtRunner();
  OrtRunner(const OrtRunner&) = delete;
  OrtRunner& operator=(const OrtRunner&) = delete;

  // `ids` and `mask` hold batch * seq values, row by row. `ends_call`: this is the last run of a
  // call of several (or the only one), after which the arena shrinks (RunMemory::shrink).
  Result<HiddenState> run(const std::vector<int64_t>& ids, const std::vector<int64_t>& mask, size_t batch, size_t seq,
                          bool ends_call = true);

  const std::vector<std::string>& input_names() const { return input_names_; }
  const std::string& output_name() const { return output_name_; }

 private:
  OrtRunner() = default;

  const ort::OrtApi* api_ = nullptr;
  ort::OrtSession* session_ = nullptr;
  ort::OrtMemoryInfo* memory_ = nullptr;
  ort::OrtRunOptions* shrinking_run_ = nullptr;  // null: runs never shrink the arena
  RunMemory::Shrink shrink_ = RunMemory::Shrink::Never;
  std::vector<std::string> input_names_;  // the model's inputs, in its order
  std::string output_name_;
  std::vector<int64_t> type_ids_;  // zeros, grown on demand
};

}  // namespace quarn
