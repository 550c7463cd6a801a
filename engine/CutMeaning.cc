/*
 * Tells which cut values in a table are real measurements and describes the branches of the tree
 * that stores them. Both tasks key on the exact cut name: RuleOf picks the numeric test that
 * MarkMeasured applies to each cell, and Meaning finds the text that CutTreeBranches puts in the
 * titles. The two lookups must agree, since a cut with a rule of its own gets a branch for the
 * measured flag and a title that explains it.
 */
#include "engine/CutMeaning.hh"

#include <cmath>
#include <set>
#include <stdexcept>

#include "selection/ReconTrackerCuts.hh"

namespace VORN {
namespace engine {

namespace {

// The module's cut names: part of the interface.
constexpr const char* kMomentumLossCut = "Mom_loss_cut";

/// What a cut's value means, with its unit in brackets, and, for a cut whose value can
/// mean "not measured", when it was measured and what it holds otherwise.
struct CutMeaningText {
  const char* name;
  const char* value;
  const char* measured;      // null: always measured when judged
  const char* not_measured;  // the value then
};

// A cut that RuleOf gives its own rule needs both of the last two texts here, because
// CutTreeBranches reads them without a null check. A name absent from the table gets a general
// title.
constexpr CutMeaningText kMeanings[] = {
    {"TOF0", "space points at TOF0", nullptr, nullptr},
    {"TOF1", "space points at TOF1", nullptr, nullptr},
    {"TOFDT", "TOF1 - TOF0 time difference [ns]", "one space point at TOF0 and one at TOF1",
     "0"},
    {"Single_track", "number of tracks", nullptr, nullptr},
    {"Track_p_value", "p-value of the track fit", "exactly one track", "0"},
    {"TKU_hits", "hits of the pattern-recognition track in tracker 0",
     "exactly one pattern-recognition track, in tracker 0", "-1"},
    {"TKD_hits", "hits of the pattern-recognition track in tracker 1",
     "exactly one pattern-recognition track, in tracker 1", "-1"},
    {"TKU_mom_cut",
     "momentum at tracker 0, station 5: the last point inside the window, else the last "
     "[MeV/c]",
     "a point at tracker 0, station 5", "0"},
    {"TKD_mom_cut",
     "momentum at tracker 1, station 5: the last point inside the window, else the last "
     "[MeV/c]",
     "a point at tracker 1, station 5", "0"},
    {kMomentumLossCut,
     "beta*gamma from the TOF0 to TOF1 time of flight [no unit; the momentum loss in MeV/c "
     "is mom_loss]",
     "a usable time of flight and a tracker-0 momentum", "0"},
    {"Mass_cut", "reconstructed mass, (p_TKU + mom_correction) / beta*gamma_TOF [MeV/c^2]",
     "a usable time of flight and a tracker-0 momentum", "0"},
    {"good_particle", "1 when passed, else 0", nullptr, nullptr},
};

const CutMeaningText* Meaning(const std::string& cut_name) {
  for (const CutMeaningText& meaning : kMeanings) {
    if (cut_name == meaning.name) return &meaning;
  }
  return nullptr;
}

/// The cuts whose values can mean "not measured", each with its own rule.
enum class Rule { kAlways, kTimeDifference, kPValue, kHits, kMomentum, kMomentumLoss, kMass };

Rule RuleOf(const std::string& cut_name) {
  if (cut_name == "TOFDT") return Rule::kTimeDifference;
  if (cut_name == "Track_p_value") return Rule::kPValue;
  if (cut_name == "TKU_hits" || cut_name == "TKD_hits") return Rule::kHits;
  if (cut_name == "TKU_mom_cut" || cut_name == "TKD_mom_cut") return Rule::kMomentum;
  if (cut_name == kMomentumLossCut) return Rule::kMomentumLoss;
  if (cut_name == "Mass_cut") return Rule::kMass;
  return Rule::kAlways;
}

// Returns the first column with the name, or -1. The search stops at the shorter of the table's
// width and the name list, so the index is valid for both.
long ColumnOf(const TableCells& cells, const char* name) {
  for (std::size_t i = 0; i < cells.width && i < cells.names.size(); ++i) {
    if (cells.names[i] == name) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace

bool HasNotMeasuredCase(const std::string& cut_name) {
  return RuleOf(cut_name) != Rule::kAlways;
}

// Fills `measured` with one flag per cell, rows * width in all, and `mom_loss` with one value per
// row. Cells are laid out row by row. Some rules look at other columns of the same row, and those
// columns may be absent, in which case a weaker test on the value itself takes over.
void MarkMeasured(const TableCells& cells, const float* upstream_momenta,
                  std::uint8_t* measured, float* mom_loss) {
  const std::size_t width = cells.width;
  std::vector<Rule> rules(width, Rule::kAlways);
  for (std::size_t i = 0; i < width && i < cells.names.size(); ++i) {
    rules[i] = RuleOf(cells.names[i]);
  }
  const long tof0 = ColumnOf(cells, "TOF0");
  const long tof1 = ColumnOf(cells, "TOF1");
  const long single = ColumnOf(cells, "Single_track");
  const long upstream = ColumnOf(cells, "TKU_mom_cut");
  const long loss = ColumnOf(cells, kMomentumLossCut);
  for (std::size_t row = 0; row < cells.rows; ++row) {
    const std::size_t first = row * width;
    const auto judged = [&](long column) {
      return column >= 0 && cells.judged[first + static_cast<std::size_t>(column)] != 0;
    };
    const auto passes = [&](long column) {
      return judged(column) && cells.passed[first + static_cast<std::size_t>(column)] != 0;
    };
    const auto value = [&](long column) {
      return cells.values[first + static_cast<std::size_t>(column)];
    };
    // The caller's momenta take precedence when given; otherwise the recorded value of TKU_mom_cut
    // is used. Without either, p stays 0 and counts as no momentum.
    float p = 0.f;
    if (upstream_momenta != nullptr) {
      p = upstream_momenta[row];
    } else if (judged(upstream)) {
      p = value(upstream);
    }
    const bool with_momentum = std::isfinite(p) && p > 0.f;
    // The value of the momentum-loss cut is beta*gamma, not the loss, so a positive finite number
    // here shows that the time of flight was usable.
    const float beta_gamma = judged(loss) ? value(loss) : 0.f;
    const bool with_time_of_flight = std::isfinite(beta_gamma) && beta_gamma > 0.f;
    for (std::size_t column = 0; column < width; ++column) {
      const std::size_t cell = first + column;
      const float x = cells.values[cell];
      bool yes = cells.judged[cell] != 0;
      switch (rules[column]) {
        case Rule::kAlways:
          break;
        case Rule::kTimeDifference:
          // A difference of exactly 0 can be real, so the two space-point cuts decide when both
          // columns exist. Without them, 0 can only be taken as not measured.
          yes = yes && std::isfinite(x) &&
                (tof0 >= 0 && tof1 >= 0 ? passes(tof0) && passes(tof1) : x != 0.f);
          break;
        case Rule::kPValue:
          // A fit may truly give a p-value of 0, so passing Single_track settles it; without that
          // column 0 counts as not measured.
          yes = yes && std::isfinite(x) && (single >= 0 ? passes(single) : x != 0.f);
          break;
        case Rule::kHits:
          // Zero hits is a measurement, while -1 is not; NaN fails the comparison too.
          yes = yes && x >= 0.f;
          break;
        case Rule::kMomentum:
          yes = yes && std::isfinite(x) && x > 0.f;
          break;
        case Rule::kMomentumLoss:
          yes = yes && with_time_of_flight && with_momentum;
          break;
        case Rule::kMass:
          // The mass needs the same two inputs as the momentum loss. When the loss column is
          // missing, the time of flight cannot be checked and a nonzero mass stands in for it.
          yes = yes && std::isfinite(x) && with_momentum &&
                (loss >= 0 ? with_time_of_flight : x != 0.f);
          break;
      }
      measured[cell] = yes ? 1 : 0;
    }
    // This reads the flag that the column loop has just set for the row, so it must come after
    // that loop. A row without a measured loss gets 0, which only the flag tells apart from a true
    // loss of 0.
    const bool loss_measured = loss >= 0 && measured[first + static_cast<std::size_t>(loss)] != 0;
    mom_loss[row] = loss_measured ? ReconTrackerCuts::MomentumLoss(beta_gamma, p) : 0.f;
  }
}

// Kinds with a fixed branch name of their own give an empty suffix.
const char* CutBranchSuffix(CutBranchKind kind) {
  switch (kind) {
    case CutBranchKind::kJudged: return "_judged";
    case CutBranchKind::kPassed: return "_passed";
    case CutBranchKind::kValue: return "_value";
    case CutBranchKind::kMeasured: return "_measured";
    default: return "";
  }
}

std::string BranchPrefix(const std::string& cut_name) {
  std::string prefix;
  prefix.reserve(cut_name.size());
  for (const char c : cut_name) {
    const auto byte = static_cast<unsigned char>(c);
    // UTF-8 continuation bytes have the form 10xxxxxx. Skipping them makes a character of several
    // bytes give one underscore: the bytes C3 A9 become a single "_", from the first byte.
    if ((byte & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      (c >= '0' && c <= '9') || c == '_';
    prefix += kept ? c : '_';
  }
  return prefix;
}

// Lists three event-number branches, then for each cut its judged, passed and value branches, a
// measured branch where the cut has that case, and the extra quantities tied to particular cuts.
// The last field of a cut's branch is the index of the cut in `cut_names`.
std::vector<CutBranch> CutTreeBranches(const std::vector<std::string>& cut_names) {
  // Branch names and titles are read by uproot users and stored files: part of the
  // interface.
  std::vector<CutBranch> branches = {
      {"run_number", 'I', "run number", CutBranchKind::kRunNumber, 0},
      {"spill_number", 'I', "spill number", CutBranchKind::kSpillNumber, 0},
      {"event_number", 'I', "event number in the spill", CutBranchKind::kEventNumber, 0},
  };
  for (std::size_t i = 0; i < cut_names.size(); ++i) {
    const std::string& name = cut_names[i];
    const std::string prefix = BranchPrefix(name);
    const CutMeaningText* meaning = Meaning(name);
    const bool with_measured = HasNotMeasuredCase(name) && meaning != nullptr;
    const auto add = [&](CutBranchKind kind, char leaf, const std::string& title) {
      branches.push_back({prefix + CutBranchSuffix(kind), leaf, name + ": " + title, kind, i});
    };
    add(CutBranchKind::kJudged, 'O', "the event holds a record of the cut");
    add(CutBranchKind::kPassed, 'O', "the record passed; false where not judged");
    std::string value = meaning != nullptr ? meaning->value : "the record's value";
    if (!with_measured) {
      value += "; 0 where not judged";
    } else {
      const std::string zero = "0";
      // `zero` is a std::string so that the texts are compared rather than their pointers. For
      // TKU_hits, whose text is "-1", the title reads "; 0 where not judged, -1 where not
      // measured".
      value += zero == meaning->not_measured
                   ? "; 0 where not judged or not measured"
                   : std::string("; 0 where not judged, ") + meaning->not_measured +
                         " where not measured";
      value += " (see " + prefix + CutBranchSuffix(CutBranchKind::kMeasured) + ")";
    }
    add(CutBranchKind::kValue, 'F', value);
    if (with_measured) {
      add(CutBranchKind::kMeasured, 'O',
          std::string("the value was measured: ") + meaning->measured +
              "; false where not judged");
    }
    if (name == "TOFDT") {
      branches.push_back(
          {kTimeDifferenceBranch, 'D',
           "TOF1 - TOF0 time difference in double, which TOFDT judges and the tracker cuts "
           "narrow to float for beta [ns]; 0 where the event has no TOF event or not one "
           "space point at each station",
           CutBranchKind::kTimeDifference, i});
    }
    if (name == "TKU_mom_cut" || name == "TKD_mom_cut") {
      const bool upstream = name == "TKU_mom_cut";
      branches.push_back(
          {upstream ? kTKUMomentaBranch : kTKDMomentaBranch, 'V',
           std::string("momentum of every track point at tracker ") + (upstream ? "0" : "1") +
               ", station 5, plane 2, in the order of the tracks, as " + name +
               " tests each against its window" +
               (upstream ? "; Mom_loss_cut and Mass_cut take the last" : "") +
               " [MeV/c]; empty where there is none",
           upstream ? CutBranchKind::kTKUMomenta : CutBranchKind::kTKDMomenta, i});
    }
    if (name == kMomentumLossCut) {
      branches.push_back(
          {kMomentumLossBranch, 'F',
           "momentum lost between TOF1 and tracker 0, beta*gamma_TOF * m_mu - p_TKU [MeV/c], "
           "which Mom_loss_cut compares with [min_mom_loss, max_mom_loss]; 0 where " +
               prefix + CutBranchSuffix(CutBranchKind::kMeasured) + " is false",
           CutBranchKind::kMomentumLoss, i});
    }
  }
  // Different cuts can end up with the same prefix: "a b" and "a-b" both become "a_b", so their
  // judged branches collide. A repeated cut name does the same, and the whole list is then
  // refused.
  std::set<std::string> seen;
  for (const CutBranch& branch : branches) {
    if (!seen.insert(branch.name).second) {
      throw std::invalid_argument("cut names give clashing branch names");
    }
  }
  return branches;
}

}  // namespace engine
}  // namespace VORN
