#ifndef VORN_ENGINE_CUTMEANING_HH
#define VORN_ENGINE_CUTMEANING_HH

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace VORN {
namespace engine {

/// What the values of the module's records mean: which of them were measured, the
/// momentum loss in MeV/c that the momentum-loss cut judges, and the branches of the
/// flat tree "cut_results" with their titles. The histograms of the cut variables and
/// the flat tree both take "measured" from here.

/// Whether a value of `cut_name` can mean "not measured" (a tracker without a point,
/// no usable time of flight, ...): such a cut has a "<prefix>_measured" branch.
bool HasNotMeasuredCase(const std::string& cut_name);

/// Cells of a cut table: `rows` x `width`, row by row, in the columns of the first
/// `width` of `names`; `judged`, `passed` and `values` as SpillTable holds them.
struct TableCells {
  const std::vector<std::string>& names;
  std::size_t rows = 0;
  std::size_t width = 0;
  const std::uint8_t* judged = nullptr;
  const std::uint8_t* passed = nullptr;
  const float* values = nullptr;
};

/// Fills `measured` (rows x width) and `mom_loss` (rows) for `cells`. A value is
/// measured when it was judged and, for a cut with a "not measured" case, when it
/// holds a number the cut measured:
/// - "TOFDT": "TOF0" and "TOF1" passed (one space point at each station);
/// - "Track_p_value": "Single_track" passed;
/// - "TKU_hits", "TKD_hits": not -1 (one pattern-recognition track, in that tracker);
/// - "TKU_mom_cut", "TKD_mom_cut": above 0 (a point at the tracker's station 5);
/// - "Mom_loss_cut", "Mass_cut": a usable time of flight ("Mom_loss_cut" holds a
///   finite beta*gamma above 0) and an upstream momentum above 0;
/// and in every case a finite number. Where "TOF0", "TOF1", "Single_track" or
/// "Mom_loss_cut" is not a column, a value other than 0 stands for its condition.
/// The upstream momentum of each row is `upstream_momenta[row]`, the one the cuts
/// used (ReconTrackerCuts::UpstreamMomentum); without them (null), the "TKU_mom_cut"
/// value stands in for it, which differs only where tracker 0 has several points.
/// `mom_loss` is ReconTrackerCuts::MomentumLoss of the row's beta*gamma and upstream
/// momentum where "Mom_loss_cut" was measured, else 0.
void MarkMeasured(const TableCells& cells, const float* upstream_momenta,
                  std::uint8_t* measured, float* mom_loss);

/// What a branch of the flat tree holds.
enum class CutBranchKind {
  kRunNumber,
  kSpillNumber,
  kEventNumber,
  kJudged,
  kPassed,
  kValue,
  kMeasured,
  kMomentumLoss,
  kTimeDifference,
  kTKUMomenta,
  kTKDMomenta,
};

/// One branch of the flat tree: name, leaf type ('I' int, 'O' bool, 'F' float, 'D'
/// double, 'V' std::vector<float>), title
/// (the meaning and unit that uproot and TTree::Print show), kind and, for the
/// branches of a cut, the index of its name.
struct CutBranch {
  std::string name;
  char leaf = 'F';
  std::string title;
  CutBranchKind kind = CutBranchKind::kValue;
  std::size_t cut = 0;
};

/// The branch-name suffix of a cut's branch of `kind` ("_judged", "_passed",
/// "_value", "_measured"); empty for the other kinds.
const char* CutBranchSuffix(CutBranchKind kind);

/// The name of the momentum-loss branch.
constexpr const char* kMomentumLossBranch = "mom_loss";
/// The names of the branches of what the tuned cuts read besides the records: the
/// time difference in double and each tracker's reference momenta (SpillTable).
constexpr const char* kTimeDifferenceBranch = "tof_dt";
constexpr const char* kTKUMomentaBranch = "TKU_momenta";
constexpr const char* kTKDMomentaBranch = "TKD_momenta";

/// The branches of the flat tree for `cut_names`, in order: the event's identifiers
/// "run_number", "spill_number" and "event_number"; per name "<prefix>_judged",
/// "<prefix>_passed", "<prefix>_value" and, for a cut with a "not measured" case,
/// "<prefix>_measured" (prefix: BranchPrefix); after those of "TOFDT", "tof_dt"; after
/// those of "TKU_mom_cut" and "TKD_mom_cut", "TKU_momenta" and "TKD_momenta"; after
/// those of "Mom_loss_cut", "mom_loss". std::invalid_argument when two names give one
/// branch name.
std::vector<CutBranch> CutTreeBranches(const std::vector<std::string>& cut_names);

/// The branch-name prefix of a cut in the flat tree: its name with characters other
/// than ASCII letters, digits and underscores replaced by underscores (one per
/// character of UTF-8 text).
std::string BranchPrefix(const std::string& cut_name);

}  // namespace engine
}  // namespace VORN

#endif
