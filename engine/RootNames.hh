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

/// The compression of the run's ROOT files unless asked otherwise, as TFile takes it
/// (100 x algorithm + level): ZSTD at level 1, which ROOT and uproot (through cramjam,
/// which uproot depends on) both read. It writes with half the CPU of zlib at level 1
/// and makes files a fifth smaller.
constexpr int kRootCompression = 501;

}  // namespace engine
}  // namespace VORN

#endif
