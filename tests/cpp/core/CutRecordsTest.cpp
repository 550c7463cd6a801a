// Removing the cut records of given names from a spill's events before it is processed
// again: what goes, what stays and in which order, and how the events are counted.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SpillBuilders.hh"
#include "core/DataStructure/CutRecords.hh"
#include "core/DataStructure/ReconEvent.hh"
#include "core/DataStructure/Spill.hh"

namespace VORN {
namespace {

std::vector<std::string> NamesOf(const ReconEvent& event) {
  std::vector<std::string> names;
  for (const ReconCutDataBase* cut : *event.GetCutsList()) {
    names.push_back(cut ? cut->GetCutName() : "(null)");
  }
  return names;
}

ReconCutDataBase* Record(const std::string& name, bool passed = true) {
  return new ReconCutDataBase(name, name + "==true", passed, passed ? 1.f : 0.f);
}

// A spill of five events: [0] records of a first pass, a foreign record, a null entry
// and a second pass; [1] only foreign records; [2] an empty list; [3] no list;
// [4] a null event; and a null entry where no name matches.
std::unique_ptr<Spill> SkimmedSpill() {
  auto spill = std::make_unique<Spill>();
  auto* events = new ReconEventPArray();
  spill->SetReconEvents(events);
  for (int number = 0; number < 4; ++number) {
    events->push_back(new ReconEvent());
    events->back()->SetEventNumber(number);
  }
  events->push_back(nullptr);
  (*events)[0]->SetCutsList(new ReconCutArray{Record("TOF0"), Record("Mass_cut", false),
                                              Record("good_particle", false), Record("Other"),
                                              nullptr, Record("TOF0", false),
                                              Record("good_particle")});
  (*events)[1]->SetCutsList(new ReconCutArray{Record("Other"), nullptr, Record("tof0")});
  (*events)[2]->SetCutsList(new ReconCutArray());
  return spill;
}

const std::vector<std::string> kModuleNames = {"TOF0", "Mass_cut", "good_particle"};

TEST(CutRecordsTest, RecordsOfTheNamesGoAndTheRestKeepTheirOrder) {
  std::unique_ptr<Spill> spill = SkimmedSpill();
  EXPECT_EQ(CountEventsWithCutRecords(*spill, kModuleNames), 1u);
  EXPECT_EQ(RemoveCutRecords(*spill, kModuleNames), 1u);
  const ReconEventPArray& events = *spill->GetReconEvents();
  EXPECT_EQ(NamesOf(*events[0]), (std::vector<std::string>{"Other", "(null)"}));
  // Names match as whole, case-sensitive strings.
  EXPECT_EQ(NamesOf(*events[1]), (std::vector<std::string>{"Other", "(null)", "tof0"}));
  EXPECT_TRUE(events[2]->GetCutsList()->empty());
  EXPECT_EQ(events[3]->GetCutsList(), nullptr);
  EXPECT_EQ(events[4], nullptr);
  EXPECT_EQ(CountEventsWithCutRecords(*spill, kModuleNames), 0u);
  // Nothing is left to remove the second time.
  EXPECT_EQ(RemoveCutRecords(*spill, kModuleNames), 0u);
}

TEST(CutRecordsTest, EveryEventThatLosesARecordIsCountedOnce) {
  std::unique_ptr<Spill> spill = SkimmedSpill();
  // Event 0 loses four records, event 1 one; a list left empty stays a list.
  EXPECT_EQ(CountEventsWithCutRecords(*spill, {"TOF0", "Other"}), 2u);
  EXPECT_EQ(RemoveCutRecords(*spill, {"TOF0", "Other"}), 2u);
  const ReconEventPArray& events = *spill->GetReconEvents();
  EXPECT_EQ(NamesOf(*events[0]),
            (std::vector<std::string>{"Mass_cut", "good_particle", "(null)", "good_particle"}));
  EXPECT_EQ(NamesOf(*events[1]), (std::vector<std::string>{"(null)", "tof0"}));

  ReconEvent& only = *events[1];
  only.SetCutsList(new ReconCutArray{Record("Other"), Record("Other")});
  EXPECT_EQ(RemoveCutRecords(*spill, {"Other"}), 1u);
  ASSERT_NE(only.GetCutsList(), nullptr);
  EXPECT_TRUE(only.GetCutsList()->empty());
}

TEST(CutRecordsTest, SpillsWithoutEventsOrNamesAreLeftAlone) {
  Spill empty;
  EXPECT_EQ(RemoveCutRecords(empty, kModuleNames), 0u);
  EXPECT_EQ(CountEventsWithCutRecords(empty, kModuleNames), 0u);

  std::unique_ptr<Spill> spill = SkimmedSpill();
  EXPECT_EQ(RemoveCutRecords(*spill, {}), 0u);
  EXPECT_EQ(NamesOf(*(*spill->GetReconEvents())[0]).size(), 7u);

  // The sample spill of the other tests: its first event loses "TOF0" and "TOFDT".
  std::unique_ptr<Spill> sample = coretest::MakeSampleSpill();
  EXPECT_EQ(RemoveCutRecords(*sample, {"TOF0", "TOFDT"}), 1u);
  EXPECT_EQ(NamesOf(*(*sample->GetReconEvents())[0]),
            (std::vector<std::string>{"track_p_value"}));
}

}  // namespace
}  // namespace VORN
