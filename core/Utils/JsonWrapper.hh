#ifndef VORN_UTILS_JSONWRAPPER_HH
#define VORN_UTILS_JSONWRAPPER_HH

#include <string>

#include "json/json.h"

namespace VORN {

/// Parsing, writing and checked member access for JSON documents.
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

/// Writes `value` as compact JSON text. Numbers take the shortest text that reads
/// back to the same double, with ".0" after an integral one so that it reads back as
/// a real number; non-finite numbers are written NaN, Infinity, -Infinity. Throws
/// Exceptions::Exception for a string or member name that is not valid UTF-8, which
/// JSON text cannot hold.
std::string JsonToString(const Json::Value& value);

/// Appends `number` as JsonToString writes it: the shortest text that reads back to
/// the same double, with ".0" after an integral value so that it reads back as a real
/// number; NaN, Infinity, -Infinity for the non-finite.
void AppendNumber(double number, std::string& out);

/// The double that a float is stored as in a document: the one nearest the float's
/// shortest decimal text, so that 0.02f is written 0.02 and still reads back to 0.02f.
double FloatAsDocumentNumber(float value);

/// Appends the text [begin, end) as a JSON string, quoted and escaped.
void AppendString(const char* begin, const char* end, std::string& out);

/// Whether [begin, end) is valid UTF-8 (no overlong forms, no surrogates, nothing
/// beyond U+10FFFF). Text that is all ASCII is checked eight bytes at a time.
bool IsValidUtf8(const char* begin, const char* end);
inline bool IsValidUtf8(const std::string& text) {
  return IsValidUtf8(text.data(), text.data() + text.size());
}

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
