#include "engine/RunHooks.hh"

namespace VORN {
namespace engine {

LineVerdict RunHooks::Examine(const std::string&, const std::string&) {
  LineVerdict verdict;
  verdict.kind = LineVerdict::kProblem;
  // Error text that callers match on: part of the interface.
  verdict.text = "not a readable spill document";
  return verdict;
}

bool RunHooks::Poll(const RunProgress&, std::vector<Problem>&) { return true; }

void RunHooks::Tables(const CutNames&, const TableBlock&) {}

}  // namespace engine
}  // namespace VORN
