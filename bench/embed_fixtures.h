#pragma once
// The benchmarks' embedding model and tokenizer: a model of the real shape (12 layers, hidden 384,
// 12 heads, FFN 1536) with random weights and a small SentencePiece model, made on first use by
// the scripts in tests/fixtures into bench-fixtures/ beside the executable.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Fixtures {
  fs::path model;
  fs::path tokenizer;
};

const Fixtures& fixtures() {
  static const Fixtures f = [] {
    fs::path here = fs::read_symlink("/proc/self/exe").parent_path() / "bench-fixtures";
    fs::path scripts = fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures";
    fs::create_directories(here);
    Fixtures out{here / "real_shape.onnx", here / "bench_tokenizer.model"};
    auto run = [](const std::string& cmd) {
      if (std::system(cmd.c_str()) != 0) throw std::runtime_error("fixture command failed: " + cmd);
    };
    if (!fs::exists(out.model))
      run("/usr/bin/python3 '" + (scripts / "make_tiny_model.py").string() + "' --real-shape --vocab 8000 --out '" +
          out.model.string() + "'");
    if (!fs::exists(out.tokenizer))
      run("/usr/bin/python3 '" + (scripts / "make_tiny_tokenizer.py").string() +
          "' --vocab 4000 --lines 60000 --prefix '" + (here / "bench_tokenizer").string() + "'");
    return out;
  }();
  return f;
}

}  // namespace
