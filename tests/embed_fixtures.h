#pragma once
// Model fixtures for the embedding tests, generated into the build tree on first use: a tiny ONNX
// model with the E5 model's inputs and output (tests/fixtures/make_tiny_model.py) and a small
// SentencePiece model trained with spm_train (tests/fixtures/make_tiny_tokenizer.py). A file lock
// keeps test processes that start together from building them twice.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "embed.h"
#include "embed/model_hub.h"
#include "embed/pipeline.h"

namespace quarn::testing {

struct TinyModelFiles {
  std::filesystem::path model;
  std::filesystem::path tokenizer;
};

inline void run_or_throw(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("fixture command failed: " + command);
}

inline const TinyModelFiles& tiny_model_files() {
  static const TinyModelFiles files = [] {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(QUARN_BUILD_DIR) / "test-fixtures" / "tiny-e5";
    fs::create_directories(dir);
    fs::path fixtures = QUARN_FIXTURES_DIR;
    TinyModelFiles out{dir / "model.onnx", dir / "tokenizer.model"};
    fs::path stamp = dir / "stamp";
    int lock = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock the fixture directory");
    auto newest_script = std::max(fs::last_write_time(fixtures / "make_tiny_model.py"),
                                  fs::last_write_time(fixtures / "make_tiny_tokenizer.py"));
    if (!fs::exists(stamp) || fs::last_write_time(stamp) < newest_script) {
      run_or_throw("/usr/bin/python3 '" + (fixtures / "make_tiny_model.py").string() + "' --out '" +
                   out.model.string() + "' --vocab 1000");
      run_or_throw("/usr/bin/python3 '" + (fixtures / "make_tiny_tokenizer.py").string() + "' --prefix '" +
                   (dir / "tokenizer").string() + "' --vocab 300");
      std::FILE* f = std::fopen(stamp.c_str(), "w");
      if (f) std::fclose(f);
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return out;
  }();
  return files;
}

// The tiny model's hidden state: E[id][j] = ((id * 31 + j * 7) % 17 - 8) / 8.
inline float tiny_embedding(int64_t id, size_t j) {
  return static_cast<float>((id * 31 + static_cast<int64_t>(j) * 7) % 17 - 8) / 8.0f;
}

// What the pipeline gives for token ids under the tiny model: the mean of their table rows,
// scaled to unit length.
inline std::vector<float> tiny_expected_vector(const std::vector<int64_t>& ids) {
  std::vector<float> v(384, 0.0f);
  for (int64_t id : ids)
    for (size_t j = 0; j < 384; ++j) v[j] += tiny_embedding(id, j);
  float sum = 0;
  for (float& x : v) {
    x /= static_cast<float>(ids.size());
    sum += x * x;
  }
  float norm = std::sqrt(sum);
  for (float& x : v) x /= std::max(norm, 1e-12f);
  return v;
}

// Puts the tiny model's files where the hub client would have downloaded them.
inline void install_tiny_model(const HubSettings& hub, const std::filesystem::path& cache_dir) {
  const auto& files = tiny_model_files();
  for (auto [from, remote] : {std::pair{files.model, kModelFile}, std::pair{files.tokenizer, kTokenizerFile}}) {
    auto to = hub_cache_path(hub, cache_dir, remote);
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace quarn::testing
