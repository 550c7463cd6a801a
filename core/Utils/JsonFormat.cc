#include "core/Utils/JsonFormat.hh"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonWrapper.hh"

namespace VORN {
namespace JsonWrapper {

namespace {

using Exceptions::Exception;
using Exceptions::recoverable;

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

// The first byte from `p` on that a JSON string must escape (a quote, a backslash or a
// control character), or `end`; looks at 16 bytes at a time where it can, since most
// strings need no escape at all.
const char* NextToEscape(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1f);
  for (; end - p >= 16; p += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A byte is at most 0x1f, unsigned, when the larger of it and 0x1f is 0x1f.
    const __m128i escaped = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
        _mm_cmpeq_epi8(_mm_max_epu8(block, control), control));
    const int mask = _mm_movemask_epi8(escaped);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  for (; p != end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '"' || c == '\\') return p;
  }
  return end;
}

// Appends the shortest text [begin, end) of a finite real number, with ".0" after it
// when it has neither a point nor an exponent: "3" or "-0" would read back as an
// integer, losing the type and the sign of zero.
void AppendRealText(const char* begin, const char* end, std::string& out) {
  out.append(begin, end);
  if (std::find_if(begin, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
    out += ".0";
  }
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
  AppendRealText(buffer, result.ptr, out);
}

void AppendFloat(float number, std::string& out) {
  if (!std::isfinite(number)) {
    AppendNumber(number, out);
    return;
  }
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), number);
  AppendRealText(buffer, result.ptr, out);
}

void AppendUtf8(unsigned code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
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
    p = NextToEscape(p, end);
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p);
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
