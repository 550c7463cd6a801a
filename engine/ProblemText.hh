#ifndef VORN_ENGINE_PROBLEMTEXT_HH
#define VORN_ENGINE_PROBLEMTEXT_HH

#include <string>
#include <vector>

namespace VORN {
namespace engine {

/// How many of a spill's errors a problem report quotes, and how many characters of each.
constexpr std::size_t kShownErrors = 3;
constexpr std::size_t kShownErrorLength = 400;

/// `text` with every run of white space (IsWhiteSpace) made one blank and the ends
/// trimmed, cut to kShownErrorLength characters with "..." at the end when longer.
std::string ShortenError(const std::string& text);

/// The report of a spill that came back with new errors:
/// "run R spill S came back with N error(s): first; second; third (and K more)".
std::string SpillErrorsText(int run_number, int spill_number,
                            const std::vector<std::string>& new_errors);

/// The errors that processing added: those after the ones the spill arrived with, or
/// all of them when the spill came back without those (a new, empty spill).
std::vector<std::string> NewErrors(const std::vector<std::string>& errors,
                                   const std::vector<std::string>& prior);

}  // namespace engine
}  // namespace VORN

#endif
