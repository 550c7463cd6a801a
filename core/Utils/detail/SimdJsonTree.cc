/*
 * Parses text with simdjson and copies the resulting tree recursively into a Json::Value. False
 * means that the text was refused or nests too deep; `out` may then hold a partly built tree,
 * which the caller must overwrite or discard. The parser is kept per thread to reuse its buffers,
 * and the elements point into them, so the copy must finish before that thread's next parse.
 */
#include "core/Utils/detail/SimdJsonTree.hh"

#include <simdjson.h>

namespace VORN {
namespace detail {

namespace {

bool Build(simdjson::dom::element element, int depth, int max_depth, Json::Value& out) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::OBJECT: {
      // The root is at depth 0, so a limit of 254 admits 254 nested containers; scalars are not
      // checked.
      if (depth >= max_depth) return false;
      out = Json::Value(Json::objectValue);
      for (simdjson::dom::key_value_pair member : simdjson::dom::object(element)) {
        const std::string_view key = member.key;
        // demand finds or creates the member, so a repeated key lands in the same slot and its
        // last value wins.
        Json::Value* slot = out.demand(key.data(), key.data() + key.size());
        if (!Build(member.value, depth + 1, max_depth, *slot)) return false;
      }
      return true;
    }
    case element_type::ARRAY: {
      if (depth >= max_depth) return false;
      out = Json::Value(Json::arrayValue);
      simdjson::dom::array array(element);
      const size_t size = array.size();
      // Only sizes ahead: simdjson caps this count at 0xFFFFFF, and indexing below grows the array
      // past it.
      if (size > 0) out.resize(static_cast<Json::ArrayIndex>(size));
      Json::ArrayIndex index = 0;
      for (simdjson::dom::element item : array) {
        if (!Build(item, depth + 1, max_depth, out[index++])) return false;
      }
      return true;
    }
    case element_type::STRING: {
      const std::string_view text = element.get_string().value_unsafe();
      out = Json::Value(text.data(), text.data() + text.size());
      return true;
    }
    case element_type::INT64:
      out = Json::Value(static_cast<Json::LargestInt>(element.get_int64().value_unsafe()));
      return true;
    case element_type::UINT64:
      out = Json::Value(static_cast<Json::LargestUInt>(element.get_uint64().value_unsafe()));
      return true;
    case element_type::DOUBLE:
      out = Json::Value(element.get_double().value_unsafe());
      return true;
    case element_type::BOOL:
      out = Json::Value(element.get_bool().value_unsafe());
      return true;
    case element_type::NULL_VALUE:
      out = Json::Value();
      return true;
  }
  return false;
}

}  // namespace

bool ParseWithSimdJson(const std::string& text, int max_depth, Json::Value& out) {
  static thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) return false;
  // JsonCpp counts its nesting limit slightly differently; near the limit it decides.
  return Build(root, 0, max_depth - 2, out);
}

}  // namespace detail
}  // namespace VORN
