#pragma once
// The sentence-embedding pipeline: tokenize, run the model in batches of similar length, mean-pool
// the last hidden state over the attention mask, L2-normalise.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "embed.h"
#include "embed/ort_session.h"
#include "embed/tokenizer.h"

namespace quarn {

// Groups texts into batches: indices sorted by token count (ties by position), each batch as long
// as its padded size (count times its longest text) stays within `token_budget`; a batch holds at
// least one text.
std::vector<std::vector<size_t>> plan_batches(const std::vector<size_t>& lengths, size_t token_budget);

// One batch as model input: ids and mask, right-padded to the longest text.
struct TokenBatch {
  std::vector<int64_t> ids;
  std::vector<int64_t> mask;
  size_t batch = 0;
  size_t seq = 0;
};
TokenBatch make_batch(const std::vector<std::vector<int64_t>>& tokens, const std::vector<size_t>& members);

// Mean of the hidden states of the masked-in tokens of each row, scaled to unit length. Fails when
// the model gave a value that is not a finite number.
Result<Vectors> pool_and_normalize(const HiddenState& state, const TokenBatch& batch);

class TextEmbedding {
 public:
  // `trim_after_large_calls`: after a call of more than one batch, the heap memory that its
  // batches freed is handed back to the system.
  TextEmbedding(Tokenizer tokenizer, std::unique_ptr<OrtRunner> runner, size_t token_budget,
                bool trim_after_large_calls = true);

  Result<std::vector<std::vector<int64_t>>> tokenize(const std::vector<std::string>& texts) const;
  Result<Vectors> embed(const std::vector<std::string>& texts);

 private:
  Tokenizer tokenizer_;
  std::unique_ptr<OrtRunner> runner_;
  size_t token_budget_;
  bool trim_after_large_calls_;
};

// The model files inside the cache directory, downloaded when missing.
inline constexpr const char* kModelFile = "onnx/model.onnx";
inline constexpr const char* kTokenizerFile = "sentencepiece.bpe.model";

}  // namespace quarn
