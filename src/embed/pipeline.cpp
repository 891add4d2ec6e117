/*
 * Turns texts into unit-length embedding vectors. tokenize encodes each text, and plan_batches
 * groups the indices by token count under a padded-token budget. For each batch, make_batch pads
 * the group into ids and a mask, OrtRunner::run produces the hidden states, and pool_and_normalize
 * averages and scales them. embed writes each vector to its text's position, so the output order
 * matches the input order whatever the batches. load_e5_model fetches the model and tokenizer
 * files, builds the runner and wraps one shared TextEmbedding in an EmbedFn.
 */
#include "embed/pipeline.h"

#include <malloc.h>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace quarn {

// Example: lengths {5, 3, 8, 3} with budget 16 sort to order 1, 3, 0, 2. Text 1, then 3 (2*3=6),
// then 0 (3*5=15) share a batch, and 2 would make 4*8=32 > 16, so it starts its own:
// {{1,3,0},{2}}. Empty lengths give no batches.
std::vector<std::vector<size_t>> plan_batches(const std::vector<size_t>& lengths, size_t token_budget) {
  std::vector<size_t> order(lengths.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lengths[a] < lengths[b]; });
  std::vector<std::vector<size_t>> batches;
  std::vector<size_t> current;
  for (size_t index : order) {
    // Sorted ascending, so this text is the longest of the batch it joins.
    if (!current.empty() && (current.size() + 1) * lengths[index] > token_budget) {
      batches.push_back(std::move(current));
      // A moved-from vector is valid but unspecified; clear makes it empty before reuse.
      current.clear();
    }
    current.push_back(index);
  }
  if (!current.empty()) batches.push_back(std::move(current));
  return batches;
}

// seq is the longest member's length. Shorter rows keep kPadId and mask 0 past their tokens, e.g.
// lengths 3 and 5 give a 2x5 batch whose first row ends in two masked-out pads.
TokenBatch make_batch(const std::vector<std::vector<int64_t>>& tokens, const std::vector<size_t>& members) {
  TokenBatch b;
  b.batch = members.size();
  for (size_t m : members) b.seq = std::max(b.seq, tokens[m].size());
  b.ids.assign(b.batch * b.seq, kPadId);
  b.mask.assign(b.batch * b.seq, 0);
  for (size_t row = 0; row < b.batch; ++row) {
    const auto& t = tokens[members[row]];
    std::copy(t.begin(), t.end(), b.ids.begin() + static_cast<std::ptrdiff_t>(row * b.seq));
    std::fill_n(b.mask.begin() + static_cast<std::ptrdiff_t>(row * b.seq), t.size(), int64_t{1});
  }
  return b;
}

// Only positions with mask 1 enter the sum, so padding never shifts the mean. A row with no such
// position gets scale 0 and stays a zero vector.
Result<Vectors> pool_and_normalize(const HiddenState& state, const TokenBatch& batch) {
  const size_t hidden = state.hidden();
  Vectors out(batch.batch, Vector(hidden, 0.0f));
  for (size_t row = 0; row < batch.batch; ++row) {
    Vector& v = out[row];
    size_t count = 0;
    for (size_t t = 0; t < batch.seq; ++t) {
      if (batch.mask[row * batch.seq + t] == 0) continue;
      // Hidden states are laid out row by row, then token by token, hidden floats each.
      const float* h = state.data() + (row * batch.seq + t) * hidden;
      for (size_t j = 0; j < hidden; ++j) v[j] += h[j];
      ++count;
    }
    float scale = count ? 1.0f / static_cast<float>(count) : 0.0f;
    float sum_sq = 0;
    for (float& x : v) {
      x *= scale;
      sum_sq += x * x;
    }
    // Checked on the sum of squares, so a NaN or infinity anywhere in the row, or an overflow when
    // squaring, fails the whole call.
    if (!std::isfinite(sum_sq)) return err("the model produced a value that is not a finite number");
    float norm = std::sqrt(sum_sq);
    // Like the common pipelines, a zero vector stays zero instead of dividing by zero.
    float inv = 1.0f / std::max(norm, 1e-12f);
    for (float& x : v) x *= inv;
  }
  return out;
}

TextEmbedding::TextEmbedding(Tokenizer tokenizer, std::unique_ptr<OrtRunner> runner, size_t token_budget,
                             bool trim_after_large_calls)
    : tokenizer_(std::move(tokenizer)),
      runner_(std::move(runner)),
      token_budget_(token_budget),
      trim_after_large_calls_(trim_after_large_calls) {}

// The first text that fails to encode ends the call with its error.
Result<std::vector<std::vector<int64_t>>> TextEmbedding::tokenize(const std::vector<std::string>& texts) const {
  std::vector<std::vector<int64_t>> tokens;
  tokens.reserve(texts.size());
  for (const auto& text : texts) {
    auto ids = tokenizer_.encode(text);
    if (!ids) return ids.take_error();
    tokens.push_back(std::move(*ids));
  }
  return tokens;
}

Result<Vectors> TextEmbedding::embed(const std::vector<std::string>& texts) {
  auto tokens = tokenize(texts);
  if (!tokens) return tokens.take_error();
  std::vector<size_t> lengths(tokens->size());
  for (size_t i = 0; i < lengths.size(); ++i) lengths[i] = (*tokens)[i].size();
  Vectors out(texts.size());
  // Empty input gives no batches and an empty result, with no model run.
  const auto batches = plan_batches(lengths, token_budget_);
  for (const auto& members : batches) {
    TokenBatch batch = make_batch(*tokens, members);
    // Comparing addresses marks the last batch, so ends_call is true only on the final run and
    // AfterEachCall shrinks once per call.
    auto state = runner_->run(batch.ids, batch.mask, batch.batch, batch.seq, &members == &batches.back());
    if (!state) return state.take_error();
    auto pooled = pool_and_normalize(*state, batch);
    if (!pooled) return pooled.take_error();
    for (size_t row = 0; row < members.size(); ++row) {
      out[members[row]] = std::move((*pooled)[row]);
      // The batch is done with these tokens; a large call need not hold all of them to the end.
      std::vector<int64_t>().swap((*tokens)[members[row]]);
    }
  }
  // The allocator keeps what a large call's batches freed in its heaps; without this the process
  // holds the peak of the call until later allocations happen to reuse it. A query's single batch
  // is not worth the walk through the heaps.
  if (trim_after_large_calls_ && batches.size() > 1) {
    // Frees the outer vector's storage too before malloc_trim, so it can be returned with the
    // rest.
    tokens->clear();
    tokens->shrink_to_fit();
    ::malloc_trim(0);
  }
  return out;
}

Result<EmbedFn> load_e5_model(const EmbedderConfig& config) {
  auto model_path = fetch_hub_file(config.hub, config.cache_dir, kModelFile);
  if (!model_path) return model_path.take_error();
  auto tokenizer_path = fetch_hub_file(config.hub, config.cache_dir, kTokenizerFile);
  if (!tokenizer_path) return tokenizer_path.take_error();
  auto tokenizer = Tokenizer::load(*tokenizer_path, config.max_tokens);
  if (!tokenizer) return tokenizer.take_error();
  auto runner = OrtRunner::create(ort::resolve_library(config.ort_library), *model_path);
  if (!runner) return runner.take_error();
  // Threads and memory settings stay at OrtRunner::create's defaults, and trimming after large
  // calls is on. Every copy of the returned EmbedFn shares this one pipeline and runner.
  auto pipeline = std::make_shared<TextEmbedding>(std::move(*tokenizer), std::move(*runner), config.batch_token_budget);
  return EmbedFn([pipeline](const std::vector<std::string>& texts) { return pipeline->embed(texts); });
}

}  // namespace quarn
