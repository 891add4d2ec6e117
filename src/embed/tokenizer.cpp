/*
 * Loads a SentencePiece model and encodes text into the id layout the model expects, framing each
 * text with kBosId and kEosId and cutting it to the maximum length. load refuses lengths too small
 * for the two frame ids, so encode can always subtract them.
 */
#include "embed/tokenizer.h"

#include <sentencepiece_processor.h>

namespace quarn {

Tokenizer::Tokenizer(std::unique_ptr<sentencepiece::SentencePieceProcessor> processor, size_t max_tokens)
    : processor_(std::move(processor)), max_tokens_(max_tokens) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Result<Tokenizer> Tokenizer::load(const std::filesystem::path& model, size_t max_tokens) {
  // encode computes max_tokens - 2 unsigned, which would wrap around for 0 or 1.
  if (max_tokens < 2) return err("the maximum length must leave room for <s> and </s>");
  auto processor = std::make_unique<sentencepiece::SentencePieceProcessor>();
  auto status = processor->Load(model.string());
  if (!status.ok()) return err("cannot load the tokenizer " + model.string() + ": " + status.ToString());
  return Tokenizer(std::move(processor), max_tokens);
}

Result<std::vector<int64_t>> Tokenizer::encode(std::string_view text) const {
  std::vector<int> pieces;
  auto status = processor_->Encode(text, &pieces);
  if (!status.ok()) return err("tokenizing failed: " + status.ToString());
  // With max_tokens 512, at most 510 pieces are kept, so a 600-piece text becomes 512 ids and
  // loses its tail.
  size_t keep = std::min(pieces.size(), max_tokens_ - 2);
  std::vector<int64_t> ids;
  ids.reserve(keep + 2);
  ids.push_back(kBosId);
  const int unk = processor_->unk_id();
  // Pieces shift up by one into the model's id space; only the unknown piece maps to kUnkId
  // instead.
  for (size_t i = 0; i < keep; ++i) ids.push_back(pieces[i] == unk ? kUnkId : static_cast<int64_t>(pieces[i]) + 1);
  ids.push_back(kEosId);
  return ids;
}

}  // namespace quarn
