#include "util/json.h"

#include <charconv>
#include <set>

namespace quarn {

ordered_json to_ordered(const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      ordered_json out = ordered_json::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = to_ordered(it.value());
      return out;
    }
    case json::value_t::array: {
      ordered_json out = ordered_json::array();
      for (const auto& v : value) out.push_back(to_ordered(v));
      return out;
    }
    case json::value_t::string:
      return value.get_ref<const std::string&>();
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::number_integer:
      return value.get<int64_t>();
    case json::value_t::number_unsigned:
      return value.get<uint64_t>();
    case json::value_t::number_float:
      return value.get<double>();
    default:
      return nullptr;
  }
}

std::string dump_compact(const ordered_json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string dump_pretty(const ordered_json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

std::string float_text(float value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, res.ptr);
  // JSON has no inf or nan; a finite float always has a plain form.
  if (text.find_first_of("in") != std::string::npos) return "null";
  return text;
}

namespace {

struct Frame {
  bool is_object;
  std::set<std::string> keys;
  std::string last_key;
};

}  // namespace

std::optional<ParsedJson> parse_json_tracking_duplicates(std::string_view text, std::string* error) {
  ParsedJson out;
  std::vector<Frame> frames;
  auto path_of = [&frames]() {
    std::vector<std::string> path;
    // The enclosing object is the top frame; the path is the keys of the frames below it.
    for (size_t i = 0; i + 1 < frames.size(); ++i) path.push_back(frames[i].is_object ? frames[i].last_key : "[]");
    return path;
  };
  json::parser_callback_t cb = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        frames.push_back({true, {}, {}});
        break;
      case json::parse_event_t::array_start:
        frames.push_back({false, {}, {}});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case json::parse_event_t::key: {
        auto& top = frames.back();
        const auto& key = parsed.get_ref<const std::string&>();
        if (!top.keys.insert(key).second) out.duplicates.push_back({path_of(), key});
        top.last_key = key;
        break;
      }
      case json::parse_event_t::value:
        break;
    }
    return true;
  };
  try {
    out.value = json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const json::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  return out;
}

std::string describe_json(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + value.dump();
    case json::value_t::array:
      return "a sequence";
    case json::value_t::object:
      return "a map";
    default:
      return "an unknown value";
  }
}

}  // namespace quarn
