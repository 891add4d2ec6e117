/*
 * Turns the records into JSON text through StateWriter: pretty text for the state file and compact
 * text for answers, each built by reserving an estimated size, writing, then taking the string.
 * The state file is written atomically through a temporary sibling, with pretty text streamed to
 * it in pieces. same_text compares held values by the text they would produce.
 */
#include "store/state_writer.h"

#include <bit>
#include <cstdint>

#include "store/state_layout.h"
#include "store/text_writer.h"

namespace quarn {

using store_internal::kCompactBytesPerIssue;
using store_internal::Layout;
using store_internal::StateWriter;
using store_internal::text_size_estimate;
using store_internal::write_cache;
using store_internal::write_state;

std::string serialize_state_file(const AppState& state) {
  StateWriter<Layout::Pretty> w;
  w.reserve(text_size_estimate(state, Layout::Pretty));
  write_state(w, state);
  return w.take();
}

std::string encode_app_state(const AppState& state) {
  StateWriter<Layout::Compact> w;
  w.reserve(text_size_estimate(state, Layout::Compact));
  write_state(w, state);
  return w.take();
}

std::string encode_issue_cache(const IssueCache& cache) {
  StateWriter<Layout::Compact> w;
  // Reserving is only a size hint: a cache whose text runs past the estimate still grows the
  // string.
  w.reserve(1024 + kCompactBytesPerIssue * cache.issues.size());
  // The indent of 0 does not matter here, since the compact layout writes no spaces.
  write_cache(w, cache, 0);
  return w.take();
}

namespace {

// The temporary sibling of the state file: state.json.tmp.
std::filesystem::path temporary_of(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  // The extension gets a leading dot, so "state.json" becomes "state.json.tmp".
  tmp.replace_extension("json.tmp");
  return tmp;
}

}  // namespace

Status write_state_text_atomic(const std::filesystem::path& path, const ContentWriter& produce) {
  auto failed = write_file_atomic(path, produce, temporary_of(path));
  if (failed) return err(failed->text);
  return ok_status();
}

Status write_atomic(const std::filesystem::path& path, const AppState& state) {
  // The text goes to the file in pieces while it is produced: no copy of the whole file in
  // memory, and each piece is still in the cache when it is written.
  return write_state_text_atomic(path, [&state](const auto& write) {
    StateWriter<Layout::Pretty> w([&write](std::string_view piece) { write(piece); });
    // The buffer is handed to the sink only once it holds kChunk bytes, so it can run past kChunk
    // before it is emptied; the extra 64 KiB gives it room for that.
    w.reserve(StateWriter<Layout::Pretty>::kChunk + (64 << 10));
    write_state(w, state);
    // Hands over the last piece, which is under kChunk; without this call the file's tail would be
    // lost.
    w.finish();
  });
}

namespace {

bool same_number_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

}  // namespace

bool same_text(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::object: {
      const auto& x = a.get_ref<const json::object_t&>();
      const auto& y = b.get_ref<const json::object_t&>();
      if (x.size() != y.size()) return false;
      // Walks both maps in step: their sizes are equal, and both keep keys sorted, so equal maps
      // pair up key by key.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (i->first != j->first || !same_text(i->second, j->second)) return false;
      return true;
    }
    case json::value_t::array: {
      const auto& x = a.get_ref<const json::array_t&>();
      const auto& y = b.get_ref<const json::array_t&>();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!same_text(x[i], y[i])) return false;
      return true;
    }
    case json::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case json::value_t::number_float:
      // Bit equality tells 0.0 from -0.0, which == treats as equal.
      return same_number_bits(a.get<double>(), b.get<double>());
    default:
      return a == b;
  }
}

}  // namespace quarn
