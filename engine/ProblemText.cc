#include "engine/ProblemText.hh"

#include <algorithm>
#include <cstdint>

namespace VORN {
namespace engine {

namespace {

// One code point of UTF-8 text at `at`: its value and its length in bytes. Bytes that
// are no valid UTF-8 count as one character each.
std::uint32_t Decode(const std::string& text, std::size_t at, std::size_t& length) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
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

// Python's str.isspace.
bool IsSpace(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 ||
         c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace

std::string ShortenError(const std::string& text) {
  std::string joined;
  std::size_t characters = 0;
  std::vector<std::size_t> starts;  // byte offset of each character in `joined`
  bool pending_blank = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    const std::uint32_t c = Decode(text, at, length);
    if (IsSpace(c)) {
      pending_blank = !joined.empty();
    } else {
      if (pending_blank) {
        starts.push_back(joined.size());
        joined += ' ';
        ++characters;
        pending_blank = false;
      }
      starts.push_back(joined.size());
      joined.append(text, at, length);
      ++characters;
    }
    at += length;
  }
  if (characters <= kShownErrorLength) return joined;
  return joined.substr(0, starts[kShownErrorLength - 3]) + "...";
}

std::string SpillErrorsText(int run_number, int spill_number,
                            const std::vector<std::string>& new_errors) {
  std::string text = "run " + std::to_string(run_number) + " spill " +
                     std::to_string(spill_number) + " came back with " +
                     std::to_string(new_errors.size()) + " error(s): ";
  const std::size_t shown = std::min(new_errors.size(), kShownErrors);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) text += "; ";
    text += ShortenError(new_errors[i]);
  }
  if (new_errors.size() > kShownErrors) {
    text += " (and " + std::to_string(new_errors.size() - kShownErrors) + " more)";
  }
  return text;
}

std::vector<std::string> NewErrors(const std::vector<std::string>& errors,
                                   const std::vector<std::string>& prior) {
  const bool kept = errors.size() >= prior.size() &&
                    std::equal(prior.begin(), prior.end(), errors.begin());
  if (!kept) return errors;
  return std::vector<std::string>(errors.begin() + static_cast<long>(prior.size()), errors.end());
}

}  // namespace engine
}  // namespace VORN
