#ifndef VORN_UTILS_JSONFORMAT_HH
#define VORN_UTILS_JSONFORMAT_HH

#include <string>

#include "json/json.h"

namespace VORN {

/// The writing of JSON text: whole documents, numbers and strings, and the UTF-8 check
/// that text must pass.
namespace JsonWrapper {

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

/// Appends `number` as AppendNumber(FloatAsDocumentNumber(number)) writes it, without
/// going through the double: the shortest text that reads back to the same float is
/// also the shortest that reads back to that double, for every float.
void AppendFloat(float number, std::string& out);

/// Appends the text [begin, end) as a JSON string, quoted and escaped.
void AppendString(const char* begin, const char* end, std::string& out);

/// Appends the code point `code` (at most U+10FFFF) encoded as UTF-8.
void AppendUtf8(unsigned code, std::string& out);

/// Whether [begin, end) is valid UTF-8 (no overlong forms, no surrogates, nothing
/// beyond U+10FFFF). Text that is all ASCII is checked eight bytes at a time.
bool IsValidUtf8(const char* begin, const char* end);
inline bool IsValidUtf8(const std::string& text) {
  return IsValidUtf8(text.data(), text.data() + text.size());
}

}  // namespace JsonWrapper
}  // namespace VORN

#endif
