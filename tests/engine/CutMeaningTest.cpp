// What the flat tree says about the module's values: which were measured, the
// momentum loss, and the branches with their titles.
#include "engine/CutMeaning.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "selection/ReconTrackerCuts.hh"

using namespace VORN::engine;

namespace {

// The order matters: Event fills its cells by position in this list, and a branch's cut index is
// looked up in it.
const std::vector<std::string> kNames = {
    "TOF0",     "TOF1",        "TOFDT",       "Single_track", "Track_p_value", "TKU_hits",
    "TKD_hits", "TKU_mom_cut", "TKD_mom_cut", "Mom_loss_cut", "Mass_cut",      "good_particle"};

struct Cell {
  bool judged;
  bool passed;
  float value;
};

/// One event's cells in the columns of kNames, each judged.
std::vector<Cell> Event(float tof0, float tof1, float dt, float tracks, float p_value,
                        float tku_hits, float tkd_hits, float tku, float tkd, float beta_gamma,
                        float mass) {
  // Only TOF0, TOF1 and Single_track derive their verdict from the value. The other numeric cells
  // are marked as passed whatever they hold, so a case can expect a passed cell to be unmeasured,
  // such as a TKD_hits of -1. The last cell is the opposite: failed with value 0, yet measured.
  return {{true, tof0 == 1.f, tof0},      {true, tof1 == 1.f, tof1},     {true, true, dt},
          {true, tracks == 1.f, tracks},  {true, true, p_value},         {true, true, tku_hits},
          {true, true, tkd_hits},         {true, true, tku},             {true, true, tkd},
          {true, true, beta_gamma},       {true, true, mass},            {true, false, 0.f}};
}

struct Marked {
  std::vector<std::uint8_t> measured;
  float mom_loss;
};

// Lays the cells out as a table of one row and runs MarkMeasured on it. The names must match the
// cells one for one, and a null upstream means that the momenta taken by the cuts are not known.
Marked Mark(const std::vector<Cell>& cells, const float* upstream,
            const std::vector<std::string>& names = kNames) {
  std::vector<std::uint8_t> judged, passed;
  std::vector<float> values;
  for (const Cell& cell : cells) {
    judged.push_back(cell.judged ? 1 : 0);
    passed.push_back(cell.passed ? 1 : 0);
    values.push_back(cell.value);
  }
  // The starting values 9 and -1 are ones no test expects. Since a nonzero flag is read as
  // measured, a cell left unwritten shows up wherever an unmeasured one is expected, and an
  // unwritten loss fails where 0 is expected.
  Marked out{std::vector<std::uint8_t>(cells.size(), 9), -1.f};
  const TableCells table{names, 1, cells.size(), judged.data(), passed.data(), values.data()};
  MarkMeasured(table, upstream, out.measured.data(), &out.mom_loss);
  return out;
}

std::set<std::string> MeasuredNames(const Marked& marked,
                                    const std::vector<std::string>& names = kNames) {
  std::set<std::string> out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (marked.measured[i] != 0) out.insert(names[i]);
  }
  return out;
}

// Each case spoils one input and lists everything that falls with it. Two TOF0 points remove the
// time difference and so the loss and mass; no tracker 0 point removes the momentum and so the
// loss and mass again. For beta exactly 1 the time difference stays measured, and only the two
// results computed from it drop out.
TEST(CutMeaningTest, MeasuredValuesFollowEachCutsRule) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::set<std::string> always = {"TOF0", "TOF1", "Single_track", "good_particle"};
  struct Case {
    const char* name;
    std::vector<Cell> cells;
    float upstream;
    std::set<std::string> not_measured;
  };
  const std::vector<Case> cases = {
      {"everything measured", Event(1, 1, 31.4f, 1, 0.4f, 5, -1, 140, 75, 1.39f, 101), 140.f,
       {"TKD_hits"}},
      {"two TOF0 points", Event(2, 1, 0, 1, 0.4f, 5, -1, 140, 75, 0, 0), 140.f,
       {"TOFDT", "TKD_hits", "Mom_loss_cut", "Mass_cut"}},
      {"two tracks", Event(1, 1, 31.4f, 2, 0, -1, -1, 140, 0, 1.39f, 101), 140.f,
       {"Track_p_value", "TKU_hits", "TKD_hits", "TKD_mom_cut"}},
      {"no tracker-0 point", Event(1, 1, 31.4f, 1, 0.4f, -1, 5, 0, 75, 1.39f, 0), 0.f,
       {"TKU_hits", "TKU_mom_cut", "Mom_loss_cut", "Mass_cut"}},
      {"beta exactly 1", Event(1, 1, 25.48f, 1, 0.4f, 5, -1, 140, 75, inf, 0), 140.f,
       {"TKD_hits", "Mom_loss_cut", "Mass_cut"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Marked marked = Mark(c.cells, &c.upstream);
    std::set<std::string> expected;
    for (const std::string& name : kNames) {
      if (c.not_measured.count(name) == 0) expected.insert(name);
    }
    EXPECT_EQ(MeasuredNames(marked), expected);
    // Guards the table of cases itself: none may list one of these four as unmeasured.
    for (const std::string& name : always) EXPECT_TRUE(expected.count(name)) << name;
    const bool loss_measured = c.not_measured.count("Mom_loss_cut") == 0;
    // An unmeasured loss is written as 0. The measured cases avoid that value: 1.39 * 105.6583715
    // - 140 is about 6.865.
    EXPECT_EQ(marked.mom_loss != 0.f, loss_measured);
  }
}

// The choice of momentum changes even the sign: 1.39 * 105.6583715 is 146.865, which leaves about
// -13.1 with 160 but 6.9 with 140.
TEST(CutMeaningTest, MomentumLossUsesTheUpstreamMomentumOfTheCutsNotTheWindowValue) {
  // Tracker-0 points at 140 (the TKU_mom_cut value, in its window) and then 160.
  const std::vector<Cell> cells = Event(1, 1, 31.4f, 1, 0.4f, 5, -1, 140, 75, 1.39f, 115);
  const float upstream = 160.f;
  EXPECT_FLOAT_EQ(Mark(cells, &upstream).mom_loss,
                  VORN::ReconTrackerCuts::MomentumLoss(1.39f, 160.f));
  // Without the momenta the cuts took, the window value stands in.
  EXPECT_FLOAT_EQ(Mark(cells, nullptr).mom_loss,
                  VORN::ReconTrackerCuts::MomentumLoss(1.39f, 140.f));
}

TEST(CutMeaningTest, UnjudgedCellsAreNotMeasuredAndMissingColumnsFallBackToTheValue) {
  std::vector<Cell> cells = Event(1, 1, 31.4f, 1, 0.4f, 5, -1, 140, 75, 1.39f, 101);
  cells[2].judged = false;  // TOFDT
  const float upstream = 140.f;
  EXPECT_EQ(MeasuredNames(Mark(cells, &upstream)).count("TOFDT"), 0u);
  // Without TOF0 and TOF1 columns a time difference other than 0 counts as measured.
  const std::vector<std::string> names = {"TOFDT", "Mass_cut"};
  // The mass of 101 is not measured here, as there is neither an upstream momentum nor a
  // TKU_mom_cut column to supply one.
  EXPECT_EQ(MeasuredNames(Mark({{true, true, 31.4f}, {true, true, 101.f}}, nullptr, names), names),
            (std::set<std::string>{"TOFDT"}));
  EXPECT_TRUE(
      MeasuredNames(Mark({{true, true, 0.f}, {true, true, 0.f}}, nullptr, names), names).empty());
}

TEST(CutMeaningTest, BranchesCarryTitlesAndAMeasuredFlagWhereAValueCanBeUnmeasured) {
  const std::vector<CutBranch> branches = CutTreeBranches(kNames);
  std::set<std::string> names, measured;
  for (const CutBranch& branch : branches) {
    SCOPED_TRACE(branch.name);
    // The insertion fails on a repeated name, so this checks that branch names are unique.
    EXPECT_TRUE(names.insert(branch.name).second);
    EXPECT_FALSE(branch.title.empty());
    if (branch.kind == CutBranchKind::kMeasured) measured.insert(kNames[branch.cut]);
  }
  // The four cuts left out, TOF0, TOF1, Single_track and good_particle, have a value in every
  // judged event and need no flag.
  EXPECT_EQ(measured, (std::set<std::string>{"TOFDT", "Track_p_value", "TKU_hits", "TKD_hits",
                                              "TKU_mom_cut", "TKD_mom_cut", "Mom_loss_cut",
                                              "Mass_cut"}));
  EXPECT_EQ(branches.front().name, "run_number");
  EXPECT_TRUE(names.count(kMomentumLossBranch));
  for (const std::string& name : kNames) {
    // Keeps the name-based query in step with the branches, so that both agree on which cuts carry
    // a flag.
    EXPECT_EQ(HasNotMeasuredCase(name), measured.count(name) == 1) << name;
  }
  // What re-cutting needs follows the cut that reads it, in the precision it reads it.
  const auto after = [&branches](const char* name, const char* cut_branch, char leaf) {
    for (std::size_t i = 1; i < branches.size(); ++i) {
      if (branches[i].name == name) {
        return branches[i].leaf == leaf && branches[i - 1].name == cut_branch;
      }
    }
    return false;
  };
  EXPECT_TRUE(after(kTimeDifferenceBranch, "TOFDT_measured", 'D'));
  EXPECT_TRUE(after(kTKUMomentaBranch, "TKU_mom_cut_measured", 'V'));
  EXPECT_TRUE(after(kTKDMomentaBranch, "TKD_mom_cut_measured", 'V'));
  // An unknown cut gets the three plain branches.
  EXPECT_EQ(CutTreeBranches({"not a cut"}).size(), 3u + 3u);
  // The names differ only in a space against a hyphen; asking for both throws instead of returning
  // branches that clash.
  EXPECT_THROW(CutTreeBranches({"a b", "a-b"}), std::invalid_argument);
}

}  // namespace
