#ifndef VORN_UTILS_JSONWRAPPER_HH
#define VORN_UTILS_JSONWRAPPER_HH

#include <string>

#include "core/Utils/JsonFormat.hh"
#include "json/json.h"

namespace VORN {

/// Parsing and checked member access for JSON documents; the writing of JSON text is
/// in JsonFormat.hh, which this header includes.
namespace JsonWrapper {

/// JSON value types, numbered as Json::ValueType numbers them, plus `anyValue`.
enum JsonType {
  nullValue = 0,
  intValue = 1,
  uintValue = 2,
  realValue = 3,
  stringValue = 4,
  booleanValue = 5,
  arrayValue = 6,
  objectValue = 7,
  anyValue = 8
};

/// Deepest nesting of arrays and objects that StringToJson accepts.
constexpr int kMaxDepth = 256;

/// Parses `text` as one JSON document. NaN, Infinity and -Infinity are accepted as
/// numbers. Throws Exceptions::Exception, with line and column, for malformed text,
/// for anything but white space after the document, for a NUL byte, and for nesting
/// deeper than kMaxDepth. Strings are taken as the text holds them: bytes that are
/// not UTF-8, or an escaped lone surrogate such as \udc00, give a string that is not
/// valid UTF-8, which the readers of documents check for (IsValidUtf8).
Json::Value StringToJson(const std::string& text);

/// The member `name` of the object `tree`. Throws Exceptions::Exception when `tree`
/// is not an object, the member is missing, or it is not of `type`. A realValue
/// request accepts any number; intValue and uintValue accept numbers that fit them.
Json::Value GetProperty(const Json::Value& tree, const std::string& name, JsonType type);

/// Whether `value` is of `type`, by the rules of GetProperty.
bool IsType(const Json::Value& value, JsonType type);

/// "object", "array", "string" and so on.
std::string TypeName(JsonType type);
std::string TypeName(const Json::Value& value);

}  // namespace JsonWrapper
}  // namespace VORN

#endif
