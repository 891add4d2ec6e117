/*
 * Turns an element of a document parsed by simdjson into the store's json value, recursing through
 * arrays and objects, so that the direct reader holds the same values the tree reader would build
 * from the same text.
 */
#include "store/parsed_value.h"

#include <string>
#include <string_view>

namespace quarn::store_internal {

namespace dom = simdjson::dom;

json held_value(dom::element e) {
  switch (e.type()) {
    case dom::element_type::ARRAY: {
      json out = json::array();
      auto& items = out.get_ref<json::array_t&>();
      dom::array array = e.get_array().value_unsafe();
      items.reserve(array.size());
      for (dom::element item : array) items.push_back(held_value(item));
      return out;
    }
    case dom::element_type::OBJECT: {
      json out = json::object();
      auto& members = out.get_ref<json::object_t&>();
      dom::object object = e.get_object().value_unsafe();
      // For keys b, a, b: b is appended at the end, a finds its place by a search, and the second
      // b replaces the first one's value through insert_or_assign.
      for (dom::key_value_pair member : object) {
        // Keys mostly come sorted (this program writes them so): a key after the last one goes to
        // the end without a search.
        if (members.empty() || std::string_view(members.rbegin()->first) < member.key)
          members.emplace_hint(members.end(), std::string(member.key), held_value(member.value));
        else
          members.insert_or_assign(std::string(member.key), held_value(member.value));
      }
      return out;
    }
    // A non-negative int64 is held as unsigned and a negative one as signed, so 5 becomes unsigned
    // 5 and -5 stays signed, as the tree reader holds them.
    case dom::element_type::INT64: {
      int64_t n = e.get_int64().value_unsafe();
      return n >= 0 ? json(static_cast<uint64_t>(n)) : json(n);
    }
    case dom::element_type::UINT64:
      return e.get_uint64().value_unsafe();
    case dom::element_type::DOUBLE:
      return e.get_double().value_unsafe();
    case dom::element_type::STRING:
      return std::string(e.get_string().value_unsafe());
    case dom::element_type::BOOL:
      return e.get_bool().value_unsafe();
    case dom::element_type::NULL_VALUE:
      return nullptr;
  }
  // Reached only for a type that none of the cases names; the caller then leaves the text to the
  // tree reader.
  throw Undecided{};
}

}  // namespace quarn::store_internal
