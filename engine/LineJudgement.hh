#ifndef VORN_ENGINE_LINEJUDGEMENT_HH
#define VORN_ENGINE_LINEJUDGEMENT_HH

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace VORN {
namespace engine {

/// Deepest nesting of arrays and objects in a line that the run still takes for a
/// document; the module's own reader stops at fewer (JsonWrapper::kMaxDepth) and
/// records that in the spill.
constexpr std::size_t kMaxLineNesting = 1000;

/// What a line of a JSON-lines input is when the core library did not read it as a
/// spill: blank, a problem of its input, or a JSON object that is handed to the module
/// as text, so that the module records what is wrong with it.
struct LineJudgement {
  enum Kind {
    kBlank,     ///< nothing but white space (IsWhiteSpace): skipped
    kProblem,   ///< no JSON object: `problem` says why and where
    kDocument,  ///< a JSON object: bytes [begin, end) of the line, white space around it left out
  };
  Kind kind = kBlank;
  std::string problem;
  std::size_t begin = 0;
  std::size_t end = 0;
  /// Of a document: the errors it holds from the module (the items of its
  /// errors.MapCppReconCuts array, the last of duplicate members), strings as their
  /// text, other items as their JSON text.
  std::vector<std::string> prior_errors;
};

/// Judges `line` (without its line end). Problems are worded, with the position counted
/// from the line's start:
///   "not UTF-8 text at byte B (0xHH)"                      B counted in bytes from 1
///   "malformed JSON at column C: expected a value, found the end of the line"
///   "JSON nested too deeply at column C: more than 1000 levels of arrays and objects"
///   "expected a spill object, found an array"   (a string, a number, true, false, null)
/// with C counted in characters (code points) from 1. The grammar is JSON's, with NaN,
/// Infinity and -Infinity taken as numbers, as the spill readers take them.
LineJudgement JudgeLine(std::string_view line);

}  // namespace engine
}  // namespace VORN

#endif
