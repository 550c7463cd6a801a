/*
 * Tests the summary cut, which walks a list of cut names and looks each one up among the records
 * already in the event's cut list. It passes only if every listed name is found and passed; the
 * first absent or failed name settles the outcome, and only an absent one is reported. The cases
 * prepare the records by hand, so no detector data is needed, but this also shows that the summary
 * has to run after the cuts it names.
 */
#include "selection/ReconMiscCuts.hh"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventBuilders.hh"
#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonWrapper.hh"

namespace VORN {
namespace {

using test::MakeEvent;
using test::WarningCapture;

struct Record {
  const char* name;
  bool passed;
};

// The order of `records` matters, since the first record with a given name decides. `messages` is
// the exact warning text expected.
struct SummaryCase {
  const char* label;
  const char* section;  // empty: no Misc_cuts section, the default list
  std::vector<Record> records;  // already in the cut list, in order
  bool passed;
  const char* messages;
};

// TKD_hits and TKD_mom_cut are marked failed on purpose: the summary still passes, which proves
// that the default list leaves them out. This must stay above the case table, which copies it
// during initialization.
const std::vector<Record> kAllDefaultsPassed = {
    {"TOF0", true},     {"TOF1", true},         {"TOFDT", true},
    {"Single_track", true}, {"Track_p_value", true}, {"TKU_hits", true},
    {"TKD_hits", false}, {"TKU_mom_cut", true},  {"TKD_mom_cut", false},
    {"Mom_loss_cut", true}, {"Mass_cut", true}};

// For example, a failed TOF0 ends the walk before the absent tracker names are reached, so that
// case expects no warning. Where only Track_p_value is absent, the other default names are found
// and passed, and the single warning names it.
const SummaryCase kCases[] = {
    {"empty list, empty cut list", R"({"good_particle": []})", {}, true, ""},
    {"empty list ignores failures", R"({"good_particle": []})", {{"TOF0", false}}, true, ""},
    {"defaults, all passed", "", kAllDefaultsPassed, true, ""},
    {"defaults, no TOF results", "",
     {{"Single_track", true}, {"Track_p_value", true}, {"TKU_hits", true}}, false,
     "ReconMiscCuts::DoCuts good_particle cut TOF0 not found\n"},
    {"defaults, nothing at all", "", {}, false,
     "ReconMiscCuts::DoCuts good_particle cut TOF0 not found\n"},
    {"defaults, failed TOF0 stops before the missing tracker results", "",
     {{"TOF0", false}, {"TOF1", true}, {"TOFDT", true}}, false, ""},
    {"defaults, last name missing", "",
     {{"TOF0", true}, {"TOF1", true}, {"TOFDT", true}, {"Single_track", true},
      {"TKU_hits", true}, {"TKU_mom_cut", true}, {"Mom_loss_cut", true}, {"Mass_cut", true}},
     false, "ReconMiscCuts::DoCuts good_particle cut Track_p_value not found\n"},
    {"older failed record decides", R"({"good_particle": ["TOF0"]})",
     {{"TOF0", false}, {"TOF0", true}}, false, ""},
    {"older passed record decides", R"({"good_particle": ["TOF0"]})",
     {{"TOF0", true}, {"TOF0", false}}, true, ""},
    {"TKD_hits listed and passed", R"({"good_particle": ["TOF0", "TKD_hits"]})",
     {{"TOF0", true}, {"TKD_hits", true}}, true, ""},
    {"TKD_hits listed and failed", R"({"good_particle": ["TOF0", "TKD_hits"]})",
     kAllDefaultsPassed, false, ""},
    {"names are case-sensitive", R"({"good_particle": ["tof0"]})", {{"TOF0", true}}, false,
     "ReconMiscCuts::DoCuts good_particle cut tof0 not found\n"},
    {"only the first missing name is reported", R"({"good_particle": ["TOF0", "A", "B"]})",
     {{"TOF0", true}}, false, "ReconMiscCuts::DoCuts good_particle cut A not found\n"},
};

void ExpectSummary(ReconMiscCuts& cuts, const SummaryCase& c) {
  auto event = MakeEvent(nullptr, nullptr);
  for (const Record& record : c.records) {
    // The event's cut list takes over the new record.
    event->GetCutsList()->push_back(new ReconCutDataBase(record.name, "", record.passed, 1.f));
  }
  WarningCapture warnings;
  cuts.DoCuts(event.get());
  EXPECT_EQ(warnings.str(), c.messages);
  const ReconCutArray& results = *event->GetCutsList();
  // Exactly one record is added, whatever the outcome. The assertion also guards the access to the
  // last element below.
  ASSERT_EQ(results.size(), c.records.size() + 1);
  const ReconCutDataBase& summary = *results.back();
  EXPECT_EQ(summary.GetCutName(), "good_particle");
  EXPECT_EQ(summary.GetCutDescription(), "good_particle==true");
  EXPECT_EQ(summary.GetCutPassed(), c.passed);
  EXPECT_EQ(summary.GetCutValue(), c.passed ? 1.f : 0.f);
}

// An empty text gives a null value, meaning no section, which selects the default list. The text
// "{}" is a present section and is refused instead.
Json::Value Section(const char* text) {
  return *text ? JsonWrapper::StringToJson(text) : Json::Value();
}

TEST(ReconMiscCutsTest, PassesWhenEveryListedResultIsPresentAndPassed) {
  for (const SummaryCase& c : kCases) {
    SCOPED_TRACE(c.label);
    ReconMiscCuts cuts(Section(c.section));
    ExpectSummary(cuts, c);
  }
}

TEST(ReconMiscCutsTest, CopiesKeepTheList) {
  const ReconMiscCuts configured(Section(R"({"good_particle": ["TKD_hits"]})"));
  ReconMiscCuts copied(configured);
  ReconMiscCuts assigned{Json::Value()};
  // The target starts out with the default list, so the assignment has to replace it. A copy that
  // fell back to the defaults would not ask for TKD_hits.
  assigned = configured;
  const SummaryCase missing = {"", "", {{"TOF0", true}}, false,
                               "ReconMiscCuts::DoCuts good_particle cut TKD_hits not found\n"};
  ExpectSummary(copied, missing);
  ExpectSummary(assigned, missing);
}

// The set keeps no memory of names it has reported: the second event gives the same warning again.
TEST(ReconMiscCutsTest, MissingNameIsReportedOncePerEvent) {
  ReconMiscCuts cuts{Json::Value()};
  WarningCapture warnings;
  for (int i = 0; i < 2; ++i) {
    auto event = MakeEvent(nullptr, nullptr);
    cuts.DoCuts(event.get());
  }
  EXPECT_EQ(warnings.str(),
            "ReconMiscCuts::DoCuts good_particle cut TOF0 not found\n"
            "ReconMiscCuts::DoCuts good_particle cut TOF0 not found\n");
}

// Once the section exists there is no fallback to the default list: an absent key, or a string in
// place of an array, throws.
TEST(ReconMiscCutsTest, PresentSectionNeedsAGoodParticleArray) {
  for (const char* section : {"{}", R"({"good_particle": "TOF0"})", R"({"other": []})"}) {
    SCOPED_TRACE(section);
    EXPECT_THROW(ReconMiscCuts{Section(section)}, Exceptions::Exception);
  }
}

}  // namespace
}  // namespace VORN
