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

class OrtRunner {
 public:
  // `threads` 0: one per core. `keep_run_memory`: the runtime's own defaults, a CPU memory arena
  // and a memory plan per input shape, which keep the largest batch's working memory reserved for
  // the life of the session. Off, each run's memory goes back to the allocator when the run ends;
  // measured with a model of the real shape that is several times slower and, with the allocator's
  // per-thread arenas, ends up holding more, so the defaults stay.
  static Result<std::unique_ptr<OrtRunner>> create(const std::filesystem::path& library,
                                                   const std::filesystem::path& model, int threads = 0,
                                                   bool keep_run_memory = true);
  ~OrtRunner();
  OrtRunner(const OrtRunner&) = delete;
  OrtRunner& operator=(const OrtRunner&) = delete;

  // `ids` and `mask` hold batch * seq values, row by row.
  Result<HiddenState> run(const std::vector<int64_t>& ids, const std::vector<int64_t>& mask, size_t batch, size_t seq);

  const std::vector<std::string>& input_names() const { return input_names_; }
  const std::string& output_name() const { return output_name_; }

 private:
  OrtRunner() = default;

  const ort::OrtApi* api_ = nullptr;
  ort::OrtSession* session_ = nullptr;
  ort::OrtMemoryInfo* memory_ = nullptr;
  std::vector<std::string> input_names_;  // the model's inputs, in its order
  std::string output_name_;
  std::vector<int64_t> type_ids_;  // zeros, grown on demand
};

}  // namespace quarn
