#ifndef VORN_ENGINE_WHITESPACE_HH
#define VORN_ENGINE_WHITESPACE_HH

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace VORN {
namespace engine {

/// The white space that the engine trims from the ends of a line and folds in error
/// texts: Unicode's White_Space characters and the four ASCII information separators
/// 0x1c to 0x1f. A line of nothing else is blank.
constexpr bool IsWhiteSpace(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 ||
         c == 0x202f || c == 0x205f || c == 0x3000;
}

/// The code point of UTF-8 text at `at` and, in `length`, its length in bytes. A byte
/// that starts no valid sequence there is taken as one character of its own value.
inline std::uint32_t DecodeAt(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  length = 1;
  if (lead < 0x80) return lead;
  const std::size_t extra = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
  if (extra == 0) return lead;
  std::uint32_t value = lead & (0x3f >> extra);
  for (std::size_t i = 1; i <= extra; ++i) {
    if (at + i >= text.size() || (byte(at + i) & 0xc0) != 0x80) return lead;
    value = (value << 6) | (byte(at + i) & 0x3f);
  }
  length = extra + 1;
  return value;
}

/// The part of the UTF-8 text `text` between the white space at its ends, as byte
/// offsets [begin, end); begin == end for a blank text.
struct Trimmed {
  std::size_t begin = 0;
  std::size_t end = 0;
};

inline Trimmed TrimWhiteSpace(std::string_view text) {
  Trimmed part{0, text.size()};
  while (part.begin < part.end) {
    std::size_t length = 1;
    if (!IsWhiteSpace(DecodeAt(text, part.begin, length))) break;
    part.begin += length;
  }
  while (part.end > part.begin) {
    // The start of the last character: back over continuation bytes.
    std::size_t start = part.end - 1;
    while (start > part.begin && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    std::size_t length = 1;
    if (!IsWhiteSpace(DecodeAt(text, start, length)) || start + length != part.end) break;
    part.end = start;
  }
  return part;
}

}  // namespace engine
}  // namespace VORN

#endif
