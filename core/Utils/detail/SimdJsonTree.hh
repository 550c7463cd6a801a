#ifndef VORN_UTILS_DETAIL_SIMDJSONTREE_HH
#define VORN_UTILS_DETAIL_SIMDJSONTREE_HH

#include <string>

#include "json/json.h"

namespace VORN {
namespace detail {

/// Parses `text` with simdjson and builds the same Json::Value that JsonCpp's reader
/// would. Returns false, with `out` unspecified, for anything simdjson does not take
/// (malformed text, NaN and Infinity, numbers out of range, invalid UTF-8) or that
/// nests close to `max_depth`: the caller then parses with JsonCpp, which decides and
/// gives the line and column of an error.
bool ParseWithSimdJson(const std::string& text, int max_depth, Json::Value& out);

}  // namespace detail
}  // namespace VORN

#endif
