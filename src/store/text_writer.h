#pragma once
// The store's writer of JSON text: the state's text written straight into one string, without
// first copying the whole state into an ordered JSON tree, in one of two layouts:
// - Pretty, the state file's: the layout of dump_pretty over app_state_to_json (two-space
//   indentation, ": " after keys);
// - Compact, the answers': the text of dump_compact over app_state_to_json (no white space).
// Held objects' keys come in their sorted order; strings and numbers are written by the same core
// as the JSON helpers' (util/json_text.h).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/json_text.h"

namespace quarn::store_internal {

enum class Layout { Pretty, Compact };

template <Layout L>
class StateWriter {
 public:
  static constexpr bool kPretty = L == Layout::Pretty;
  static constexpr size_t kChunk = 1 << 20;

  // With a sink, the text is handed over in pieces of about kChunk bytes (and the rest by
  // finish()) instead of being kept whole.
  explicit StateWriter(std::function<void(std::string_view)> sink = {}) : sink_(std::move(sink)) {}

  std::string take() { return std::move(out_); }
  void reserve(size_t n) { out_.reserve(n); }
  void maybe_flush() {
    if (sink_ && out_.size() >= kChunk) {
      sink_(out_);
      out_.clear();
    }
  }
  void finish() {
    if (sink_) sink_(out_);
    out_.clear();
  }

  void string(std::string_view s) { append_json_string(out_, s); }
  // The same for a string known to be valid UTF-8 (as every string of a parsed document is).
  void utf8_string(std::string_view s) { append_json_utf8_string(out_, s); }
  template <class I>
  void integer(I n) {
    append_json_integer(out_, n);
  }
  void floating(double d) { out_ += double_text(d); }
  void boolean(bool b) { out_ += b ? "true" : "false"; }

  void value(const json& v, int indent) {
    switch (v.type()) {
      case json::value_t::object: {
        if (v.empty()) {
          out_ += "{}";
          return;
        }
        open('{');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) next();
          first = false;
          key(it.key(), indent + 2);
          value(it.value(), indent + 2);
        }
        close('}', indent);
        return;
      }
      case json::value_t::array: {
        if (v.empty()) {
          out_ += "[]";
          return;
        }
        open('[');
        bool first = true;
        for (const auto& item : v) {
          if (!first) next();
          first = false;
          spaces(indent + 2);
          value(item, indent + 2);
        }
        close(']', indent);
        return;
      }
      case json::value_t::string:
        string(v.get_ref<const std::string&>());
        return;
      case json::value_t::boolean:
        boolean(v.get<bool>());
        return;
      case json::value_t::number_integer:
        integer(v.get<int64_t>());
        return;
      case json::value_t::number_unsigned:
        integer(v.get<uint64_t>());
        return;
      case json::value_t::number_float:
        floating(v.get<double>());
        return;
      default:
        out_ += "null";
        return;
    }
  }

  // Begins an object member: the indentation, the key and the colon.
  void key(std::string_view k, int indent) {
    spaces(indent);
    string(k);
    colon();
  }
  // The same for a key known to be valid UTF-8.
  void utf8_key(std::string_view k, int indent) {
    spaces(indent);
    utf8_string(k);
    colon();
  }
  // Opens a non-empty object or array.
  void open(char bracket) {
    out_ += bracket;
    if constexpr (kPretty) out_ += '\n';
  }
  // Between two members or elements.
  void next() {
    if constexpr (kPretty)
      out_.append(",\n", 2);
    else
      out_ += ',';
  }
  void close(char bracket, int indent) {
    if constexpr (kPretty) {
      out_ += '\n';
      spaces(indent);
    }
    out_ += bracket;
  }
  void spaces(int n) {
    if constexpr (kPretty) out_.append(static_cast<size_t>(n), ' ');
  }
  void strings(const std::vector<std::string>& items, int indent) {
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    open('[');
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) next();
      spaces(indent + 2);
      string(items[i]);
    }
    close(']', indent);
  }
  void raw(std::string_view text) { out_ += text; }

 private:
  void colon() {
    if constexpr (kPretty)
      out_.append(": ", 2);
    else
      out_ += ':';
  }

  std::function<void(std::string_view)> sink_;
  std::string out_;
};

}  // namespace quarn::store_internal
