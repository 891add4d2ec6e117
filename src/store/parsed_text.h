#pragma once
// The text of a parsed state file's elements, written straight from the document: the same text
// as the writer gives for their held values (held_value), without making those values first.
#include <simdjson.h>

#include "store/parsed_value.h"
#include "store/state_layout.h"
#include "store/text_writer.h"

namespace quarn::store_internal {

// The text that StateWriter::value gives for the held value of `e`. An object whose keys come in
// strictly increasing order is written as it stands, any other by way of its held value (which
// sorts the keys and keeps a repeated key's last value).
template <Layout L>
void write_parsed_value(StateWriter<L>& w, simdjson::dom::element e, int indent) {
  namespace dom = simdjson::dom;
  switch (e.type()) {
    case dom::element_type::ARRAY: {
      dom::array array = e.get_array().value_unsafe();
      bool first = true;
      for (dom::element item : array) {
        if (first)
          w.open('[');
        else
          w.next();
        first = false;
        w.spaces(indent + 2);
        write_parsed_value(w, item, indent + 2);
      }
      if (first)
        w.raw("[]");
      else
        w.close(']', indent);
      return;
    }
    case dom::element_type::OBJECT: {
      dom::object object = e.get_object().value_unsafe();
      std::string_view last;
      bool first = true;
      for (dom::key_value_pair member : object) {
        if (!first && !(last < member.key)) {
          w.value(held_value(e), indent);
          return;
        }
        first = false;
        last = member.key;
      }
      first = true;
      for (dom::key_value_pair member : object) {
        if (first)
          w.open('{');
        else
          w.next();
        first = false;
        w.utf8_key(member.key, indent + 2);
        write_parsed_value(w, member.value, indent + 2);
      }
      if (first)
        w.raw("{}");
      else
        w.close('}', indent);
      return;
    }
    case dom::element_type::INT64:
      w.integer(e.get_int64().value_unsafe());  // the digits of the held value, signed or not
      return;
    case dom::element_type::UINT64:
      w.integer(e.get_uint64().value_unsafe());
      return;
    case dom::element_type::DOUBLE:
      w.floating(e.get_double().value_unsafe());
      return;
    case dom::element_type::STRING:
      w.utf8_string(e.get_string().value_unsafe());
      return;
    case dom::element_type::BOOL:
      w.boolean(e.get_bool().value_unsafe());
      return;
    case dom::element_type::NULL_VALUE:
      w.raw("null");
      return;
  }
  w.value(held_value(e), indent);
}

// The same text as write_cache_issues over the issue list that the readers hold for `list`.
template <Layout L>
void write_parsed_issue_list(StateWriter<L>& w, simdjson::dom::array list, int indent) {
  bool first = true;
  for (simdjson::dom::element item : list) {
    if (first)
      write_issue_list_open(w, false);
    else
      w.next();
    first = false;
    w.spaces(indent + 4);
    write_parsed_value(w, item, indent + 4);
    w.maybe_flush();
  }
  if (first)
    write_issue_list_open(w, true);
  else
    write_issue_list_close(w, false, indent);
}

}  // namespace quarn::store_internal
