/*
 * Condenses a spill's errors into one short text for a problem report. NewErrors leaves out the
 * errors the spill arrived with, SpillErrorsText counts the errors it is given and quotes the
 * first few, and ShortenError folds and cuts each quoted one. Nothing is kept between calls.
 */
#include "engine/ProblemText.hh"

#include <algorithm>
#include <cstdint>

#include "engine/WhiteSpace.hh"

namespace VORN {
namespace engine {

std::string ShortenError(const std::string& text) {
  std::string joined;
  std::size_t characters = 0;
  std::vector<std::size_t> starts;  // byte offset of each character in `joined`
  bool pending_blank = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    if (IsWhiteSpace(DecodeAt(text, at, length))) {
      // Leading white space finds `joined` empty and trailing white space stays pending unwritten,
      // so "  a \n b " becomes "a b".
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
  // With the limit of 400, 397 characters and three dots remain; cutting at a recorded start keeps
  // a multi-byte character whole.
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
  // The size test comes first because std::equal would read past the end of a shorter `errors`.
  const bool kept = errors.size() >= prior.size() &&
                    std::equal(prior.begin(), prior.end(), errors.begin());
  if (!kept) return errors;
  return std::vector<std::string>(errors.begin() + static_cast<long>(prior.size()), errors.end());
}

}  // namespace engine
}  // namespace VORN
