#include "core/Utils/JsonWrapper.hh"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include <simdjson.h>

#include "core/Utils/Exceptions.hh"
#include "core/Utils/detail/SimdJsonTree.hh"

namespace VORN {
namespace JsonWrapper {

namespace {

using Exceptions::Exception;
using Exceptions::recoverable;

std::unique_ptr<Json::CharReader> MakeReader() {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowComments"] = false;
  builder["allowTrailingCommas"] = false;
  builder["strictRoot"] = false;
  builder["allowDroppedNullPlaceholders"] = false;
  builder["allowNumericKeys"] = false;
  builder["allowSingleQuotes"] = false;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = false;
  builder["allowSpecialFloats"] = true;
  builder["skipBom"] = true;
  builder["stackLimit"] = kMaxDepth;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

// JsonCpp reports "* Line 1, Column 5\n  Syntax error: ...\n" per problem; fold that
// into one readable line per problem.
std::string TidyParserMessage(const std::string& errors) {
  std::string tidy;
  std::istringstream lines(errors);
  std::string line;
  while (std::getline(lines, line)) {
    const auto start = line.find_first_not_of(" *");
    if (start == std::string::npos) continue;
    line = line.substr(start);
    if (line.rfind("See ", 0) == 0) continue;
    if (!tidy.empty()) tidy += line.rfind("Line ", 0) == 0 ? "; " : ": ";
    tidy += line;
  }
  return tidy;
}

// "Line 3, Column 7" for a byte offset into `text`, counted as JsonCpp counts them in
// its own messages: "\r\n", "\r" and "\n" each end a line.
std::string Where(const std::string& text, std::size_t offset) {
  int line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (text[i] == '\r' || text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "Line " + std::to_string(line) + ", Column " +
         std::to_string(offset - line_start + 1);
}

// JsonCpp gives no position when it passes its nesting limit. It stops at the first
// value that starts inside kMaxDepth open arrays and objects; find that value.
std::size_t TooDeepOffset(const std::string& text) {
  std::vector<char> open;
  bool expect_value = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (expect_value && c != ']' && open.size() >= static_cast<std::size_t>(kMaxDepth)) {
      return i;
    }
    switch (c) {
      case '[':
      case '{':
        open.push_back(c);
        expect_value = c == '[';
        break;
      case ']':
      case '}':
        if (!open.empty()) open.pop_back();
        expect_value = false;
        break;
      case ',': expect_value = !open.empty() && open.back() == '['; break;
      case ':': expect_value = true; break;
      case '"':
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
        expect_value = false;
        break;
      default: expect_value = false; break;
    }
  }
  return text.size();
}

// A string that JSON text cannot hold, thrown from deep in WriteValue; each level it
// passes on the way out adds its step, a member name or "[index]", to `steps`, so that
// the path is spelt out only on failure.
struct UnwritableString {
  std::vector<std::string> steps;  // innermost first
  const char* problem;

  // "events[1].cuts[0].name"; "the document" for the value itself.
  std::string Path() const {
    if (steps.empty()) return "the document";
    std::string path;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
      if (!path.empty() && (*step)[0] != '[') path += '.';
      path += *step;
    }
    return path;
  }
};

void AppendChecked(const char* begin, const char* end, std::string& out,
                   const char* problem) {
  if (!IsValidUtf8(begin, end)) throw UnwritableString{{}, problem};
  AppendString(begin, end, out);
}

void WriteValue(const Json::Value& value, std::string& out, int depth) {
  if (depth > kMaxDepth) {
    throw Exception(recoverable, "JSON value nested deeper than " +
                    std::to_string(kMaxDepth) + " levels", "JsonWrapper::JsonToString");
  }
  switch (value.type()) {
    case Json::nullValue: out += "null"; break;
    case Json::booleanValue: out += value.asBool() ? "true" : "false"; break;
    case Json::intValue: out += std::to_string(value.asLargestInt()); break;
    case Json::uintValue: out += std::to_string(value.asLargestUInt()); break;
    case Json::realValue: AppendNumber(value.asDouble(), out); break;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      value.getString(&begin, &end);
      AppendChecked(begin, end, out, "not valid UTF-8");
      break;
    }
    case Json::arrayValue: {
      out += '[';
      const Json::ArrayIndex size = value.size();
      for (Json::ArrayIndex i = 0; i < size; ++i) {
        if (i) out += ',';
        try {
          WriteValue(value[i], out, depth + 1);
        } catch (UnwritableString& bad) {
          bad.steps.push_back("[" + std::to_string(i) + "]");
          throw;
        }
      }
      out += ']';
      break;
    }
    case Json::objectValue: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        const char* end = nullptr;
        const char* begin = it.memberName(&end);
        AppendChecked(begin, end, out, "a member name is not valid UTF-8");
        out += ':';
        try {
          WriteValue(*it, out, depth + 1);
        } catch (UnwritableString& bad) {
          // The name is valid UTF-8: it was written above.
          bad.steps.emplace_back(begin, end);
          throw;
        }
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

Json::Value StringToJson(const std::string& text) {
  Json::Value root;
  // simdjson takes well-formed documents several times faster; whatever it refuses,
  // JsonCpp's reader decides, so the accepted texts and the error messages are JsonCpp's.
  if (detail::ParseWithSimdJson(text, kMaxDepth, root)) return root;
  static thread_local std::unique_ptr<Json::CharReader> reader = MakeReader();
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const Json::Exception& exc) {
    // JsonCpp throws instead of reporting when the nesting limit is passed.
    // Error text stored in spills and matched by callers: part of the interface.
    throw Exception(recoverable,
                    "Failed to parse JSON: " + Where(text, TooDeepOffset(text)) +
                        ": nesting deeper than " + std::to_string(kMaxDepth) + " levels",
                    "JsonWrapper::StringToJson");
  }
  if (!parsed) {
    // Error text stored in spills and matched by callers: part of the interface.
    throw Exception(recoverable, "Failed to parse JSON: " + TidyParserMessage(errors),
                    "JsonWrapper::StringToJson");
  }
  // JsonCpp takes a NUL byte for the end of the text and would ignore what follows.
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    // Error text stored in spills and matched by callers: part of the interface.
    throw Exception(recoverable,
                    "Failed to parse JSON: " + Where(text, nul) + ": NUL byte in the text",
                    "JsonWrapper::StringToJson");
  }
  return root;
}

std::string JsonToString(const Json::Value& value) {
  std::string out;
  try {
    WriteValue(value, out, 0);
  } catch (const UnwritableString& bad) {
    // Error text stored in spills and matched by callers: part of the interface.
    throw Exception(recoverable,
                    "Cannot write JSON text: " + bad.Path() + ": " + bad.problem,
                    "JsonWrapper::JsonToString");
  }
  return out;
}

bool IsType(const Json::Value& value, JsonType type) {
  switch (type) {
    case anyValue: return true;
    case nullValue: return value.isNull();
    case intValue: return value.isInt();
    case uintValue: return value.isUInt();
    case realValue: return value.isNumeric() && !value.isBool();
    case stringValue: return value.isString();
    case booleanValue: return value.isBool();
    case arrayValue: return value.isArray();
    case objectValue: return value.isObject();
  }
  return false;
}

std::string TypeName(JsonType type) {
  switch (type) {
    case nullValue: return "null";
    case intValue: return "integer";
    case uintValue: return "unsigned integer";
    case realValue: return "number";
    case stringValue: return "string";
    case booleanValue: return "boolean";
    case arrayValue: return "array";
    case objectValue: return "object";
    case anyValue: return "any value";
  }
  return "unknown type";
}

std::string TypeName(const Json::Value& value) {
  return TypeName(static_cast<JsonType>(value.type()));
}

Json::Value GetProperty(const Json::Value& tree, const std::string& name, JsonType type) {
  if (!tree.isObject()) {
    // Error text stored in spills and matched by callers: part of the interface.
    throw Exception(recoverable,
                    "Cannot look up property '" + name + "' in a JSON " + TypeName(tree) +
                        "; an object was expected",
                    "JsonWrapper::GetProperty");
  }
  const Json::Value* member = tree.find(name.data(), name.data() + name.size());
  if (member == nullptr) {
    // Error text stored in spills and matched by callers: part of the interface.
    throw Exception(recoverable, "Property '" + name + "' not found",
                    "JsonWrapper::GetProperty");
  }
  if (!IsType(*member, type)) {
    // Error text stored in spills and matched by callers: part of the interface.
    throw Exception(recoverable,
                    "Property '" + name + "' should be of type " + TypeName(type) +
                        " but is of type " + TypeName(*member),
                    "JsonWrapper::GetProperty");
  }
  return *member;
}

double FloatAsDocumentNumber(float value) {
  if (!std::isfinite(value)) return value;
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof(buffer), value);
  double widened = value;
  std::from_chars(buffer, written.ptr, widened);
  return widened;
}

namespace {

// The text std::to_chars gives `number` (its shortest form) when that is a short
// decimal in fixed notation: at most six digits after the point and fewer than 2^50
// in all, as most measured values are. Writes it at `at` and returns its end, or
// nullptr when `number` is no such decimal, leaving it to std::to_chars.
//
// The first count of decimals k at which some integer n gives back `number` as
// n / 10^k yields the fewest significant digits; below 2^50 that n is the only one,
// and n / 10^k in doubles is exactly what reading the text "n e-k" gives.
char* ShortDecimal(double number, char* at) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
  constexpr double kLargest = 1125899906842624.0;  // 2^50
  const double magnitude = std::fabs(number);
  if (!(magnitude >= 1e-6 && magnitude < 1e9)) return nullptr;  // zeros and non-finite too
  for (int k = 0; k <= 6; ++k) {
    const double scaled = std::nearbyint(magnitude * kPowersOfTen[k]);
    if (scaled >= kLargest) return nullptr;
    if (scaled / kPowersOfTen[k] != magnitude) continue;
    char digits[20];
    const int length =
        static_cast<int>(std::to_chars(digits, digits + sizeof(digits),
                                       static_cast<std::uint64_t>(scaled)).ptr - digits);
    int significant = length;
    while (significant > 1 && digits[significant - 1] == '0') --significant;
    // The shorter of fixed and scientific notation wins, fixed on a tie.
    const bool at_least_one = length > k;
    const int fixed = at_least_one ? length + (k > 0 ? 1 : 0) : 2 + k;
    const int scientific = significant + (significant > 1 ? 1 : 0) + 4;  // "e+XX"
    if (fixed > scientific) return nullptr;
    if (number < 0) *at++ = '-';
    if (at_least_one) {
      at = std::copy(digits, digits + length - k, at);
      if (k > 0) {
        *at++ = '.';
        at = std::copy(digits + length - k, digits + length, at);
      }
    } else {
      *at++ = '0';
      *at++ = '.';
      at = std::fill_n(at, k - length, '0');
      at = std::copy(digits, digits + length, at);
    }
    return at;
  }
  return nullptr;
}

}  // namespace

void AppendNumber(double number, std::string& out) {
  if (std::isnan(number)) {
    out += "NaN";
    return;
  }
  if (std::isinf(number)) {
    out += number > 0 ? "Infinity" : "-Infinity";
    return;
  }
  char buffer[32];
  std::to_chars_result result{ShortDecimal(number, buffer), std::errc()};
  if (result.ptr == nullptr) result = std::to_chars(buffer, buffer + sizeof(buffer), number);
  out.append(buffer, result.ptr);
  // "3" or "-0" would read back as an integer, losing the type and the sign of zero.
  if (std::find_if(buffer, result.ptr, [](char c) { return c == '.' || c == 'e'; }) ==
      result.ptr) {
    out += ".0";
  }
}

bool IsValidUtf8(const char* begin, const char* end) {
  // Most text is ASCII: skip it eight bytes at a time, and leave the rest to simdjson.
  const char* p = begin;
  for (; end - p >= 8; p += 8) {
    std::uint64_t block;
    std::memcpy(&block, p, sizeof(block));
    if (block & 0x8080808080808080ULL) break;
  }
  while (p != end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return p == end || simdjson::validate_utf8(p, static_cast<std::size_t>(end - p));
}

void AppendString(const char* begin, const char* end, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  // Characters that need no escape are copied in runs, not one by one.
  const char* run = begin;
  for (const char* p = begin; p != end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(run, end);
  out += '"';
}

}  // namespace JsonWrapper
}  // namespace VORN
