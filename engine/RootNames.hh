#ifndef VORN_ENGINE_ROOTNAMES_HH
#define VORN_ENGINE_ROOTNAMES_HH

// The names of the objects in the package's ROOT files. Readers of stored files and
// uproot users rely on them.

namespace VORN {
namespace engine {

constexpr const char* kSpillTree = "spills";
constexpr const char* kSpillBranch = "data";
constexpr const char* kCutTree = "cut_results";

}  // namespace engine
}  // namespace VORN

#endif
