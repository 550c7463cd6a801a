#ifndef VORN_ENGINE_ROOTNAMES_HH
#define VORN_ENGINE_ROOTNAMES_HH

// The names of the objects in the package's ROOT files. Readers of stored files and
// uproot users rely on them.

namespace VORN {
namespace engine {

constexpr const char* kSpillTree = "spills";
constexpr const char* kSpillBranch = "data";
constexpr const char* kCutTree = "cut_results";
constexpr const char* kCutTreeTitle = "Cut results, one entry per judged event";

}  // namespace engine
}  // namespace VORN

#endif
