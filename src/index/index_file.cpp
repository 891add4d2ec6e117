#include "index/index_file.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "util/json.h"

namespace quarn {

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
      if (!std::isfinite(v))
        return err("the vector of " + json_string(id) + " holds a value that is not a finite number");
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

}  // namespace quarn
