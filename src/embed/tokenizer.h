#pragma once
// The XLM-R tokenizer of the E5 models: SentencePiece pieces with the fairseq id layout
// (<s>=0, <pad>=1, </s>=2, <unk>=3, every other piece its SentencePiece id + 1), each text framed
// by <s> ... </s> and cut to the maximum length.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace sentencepiece {
class SentencePieceProcessor;
}

namespace quarn {

inline constexpr int64_t kBosId = 0;
inline constexpr int64_t kPadId = 1;
inline constexpr int64_t kEosId = 2;
inline constexpr int64_t kUnkId = 3;

class Tokenizer {
 public:
  static Result<Tokenizer> load(const std::filesystem::path& model, size_t max_tokens);
  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // At most max_tokens ids, <s> and </s> included.
  Result<std::vector<int64_t>> encode(std::string_view text) const;

  size_t max_tokens() const { return max_tokens_; }

 private:
  Tokenizer(std::unique_ptr<sentencepiece::SentencePieceProcessor> processor, size_t max_tokens);
  std::unique_ptr<sentencepiece::SentencePieceProcessor> processor_;
  size_t max_tokens_;
};

}  // namespace quarn
