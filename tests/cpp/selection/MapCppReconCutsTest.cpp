/*
 * Runs MapCppReconCuts on hand-built spills and checks the cut records it appends to the events,
 * the warnings it writes and the exceptions it throws. A typical test passes datacards to birth,
 * builds a spill with PhysicsSpill, hands it to process and then reads the events' cut lists by
 * order or by name. Much of the coverage concerns what a failed birth leaves behind: the sets of
 * the last good birth, the sets built before the failure, or a mapper that refuses physics spills.
 * Warnings go through the global Squeak output, and deleted records through the shared
 * SpareCutRecords store, so tests depend on how those two are set up.
 */
#include "selection/MapCppReconCuts.hh"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EventBuilders.hh"
#include "core/DataStructure/detail/SpareCutRecords.hh"
#include "core/Utils/Exceptions.hh"

namespace VORN {
namespace {

using test::AllResultNames;
using test::CutNames;
using test::FindCut;
using test::MakeGoodEvent;
using test::MakeSpillData;
using test::WarningCapture;

// The good event lies inside the windows that good_particle needs: time difference 31.4 in 27 to
// 32.5, upstream momentum 140 in 135 to 145, downstream 80 in 60 to 90. Mom_loss_cut and Mass_cut
// are not in the good_particle list, so their results do not decide the summary. The "simulation"
// section shows that unrelated datacards are accepted without a warning.
const char* const kFullDatacards = R"({
  "simulation": {"seed": 7},
  "recon_cuts": {
    "TOF_cuts": {"dt_min": 27, "dt_max": 32.5},
    "Tracker_cuts": {"min_p_value": 0.05, "TKU_min_mom": 135, "TKU_max_mom": 145,
                     "TKD_min_mom": 60, "TKD_max_mom": 90, "min_mom_loss": 5,
                     "max_mom_loss": 43.4, "mom_correction": 0, "min_mass": 99,
                     "max_mass": 110},
    "Misc_cuts": {"good_particle": ["TOF0", "TOF1", "TOFDT", "Single_track",
                                    "TKU_mom_cut", "TKD_mom_cut"]}
  }
})";

// Compared as one whole text, so the order of the sections and the absence of further warnings are
// checked too.
const char* const kMissingSectionWarnings =
    "MapCppReconCuts::_birth Error finding TOF_cuts\n"
    "MapCppReconCuts::_birth Error finding Tracker_cuts\n"
    "MapCppReconCuts::_birth Error finding Misc_cuts\n";

// A physics spill of three events: a good one, one without TOF event, one without any
// detector event.
std::unique_ptr<Data> PhysicsSpill() {
  auto* events = new ReconEventPArray{MakeGoodEvent(), MakeGoodEvent(), new ReconEvent()};
  (*events)[1]->SetTOFEvent(nullptr);
  // Both the exact type "physics_event" and the DAQ data are needed for process to judge the
  // events. No event has a cut list yet, so the mapper has to create it.
  return MakeSpillData("physics_event", true, events);
}

// Dereferences the spill and its event list unchecked, so data lacking either must be inspected
// directly. The reference lives as long as `data`; its constness stops at the pointers, so a test
// may still change the events themselves.
const ReconEventPArray& Events(const Data& data) { return *data.GetSpill()->GetReconEvents(); }

// Keeps the order of `names`, so the result can be compared with a cut list directly: the twelve
// result names without TOF0, TOF1 and TOFDT leave nine, starting at Single_track.
std::vector<std::string> NamesWithout(const std::vector<std::string>& names,
                                      const std::vector<std::string>& left_out) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    bool drop = false;
    for (const std::string& out : left_out) drop = drop || name == out;
    if (!drop) kept.push_back(name);
  }
  return kept;
}

class MapCppReconCutsTest : public ::testing::Test {
 protected:
  // Declared before the capture, so the mapper is built before capturing starts and destroyed
  // after Squeak is reset.
  MapCppReconCuts mapper;
  // Also collects the warnings of mappers that a test creates locally, since the Squeak output is
  // shared by the whole process.
  WarningCapture warnings;
};

TEST_F(MapCppReconCutsTest, FullDatacardsGiveEveryEventItsResultsInOrder) {
  mapper.birth(kFullDatacards);
  EXPECT_EQ(warnings.str(), "");
  auto data = PhysicsSpill();
  mapper.process(data.get());

  const ReconEvent& good = *Events(*data)[0];
  ASSERT_EQ(CutNames(good), AllResultNames());
  // The descriptions spell out the thresholds in use, so these texts prove that the datacards'
  // values reached the cut sets.
  EXPECT_EQ(FindCut(good, "TOFDT")->GetCutDescription(), "TOFDT>=27 && TOFDT <=32.5");
  EXPECT_EQ(FindCut(good, "Track_p_value")->GetCutDescription(), "track_p_value>0.05");
  EXPECT_EQ(FindCut(good, "TKU_mom_cut")->GetCutDescription(), "TKU_mom>=135&&TKU_mom<=145");
  EXPECT_EQ(FindCut(good, "TKD_mom_cut")->GetCutDescription(), "TKD_mom>=60&&TKD_mom<=90");
  EXPECT_EQ(FindCut(good, "Mass_cut")->GetCutDescription(), "mass>=99&&mass<=110");
  EXPECT_TRUE(FindCut(good, "good_particle")->GetCutPassed());
  EXPECT_EQ(FindCut(good, "good_particle")->GetCutValue(), 1.f);

  // Without a TOF event the TOF results are missing, and so is the summary's first name.
  const ReconEvent& no_tof = *Events(*data)[1];
  EXPECT_EQ(CutNames(no_tof), NamesWithout(AllResultNames(), {"TOF0", "TOF1", "TOFDT"}));
  EXPECT_FALSE(FindCut(no_tof, "good_particle")->GetCutPassed());
  // The record is still appended when the time of flight is missing, with the value 0.
  EXPECT_EQ(FindCut(no_tof, "Mom_loss_cut")->GetCutValue(), 0.f);

  const ReconEvent& empty = *Events(*data)[2];
  EXPECT_EQ(CutNames(empty), std::vector<std::string>{"good_particle"});
  // One line for the event without TOF and one for the empty event. The summary stops at its first
  // missing name; otherwise TOF1 and TOFDT would be reported as well.
  EXPECT_EQ(warnings.str(),
            "ReconMiscCuts::DoCuts good_particle cut TOF0 not found\n"
            "ReconMiscCuts::DoCuts good_particle cut TOF0 not found\n");
}

// Every record of every event as one line of text, the value to the bit.
std::vector<std::string> RecordLines(const Data& data) {
  // Needs a spill that was processed: a null event or an event without a cut list would be
  // dereferenced here.
  std::vector<std::string> lines;
  for (const ReconEvent* event : Events(data)) {
    for (const ReconCutDataBase* cut : *event->GetCutsList()) {
      float value = cut->GetCutValue();
      // Comparing bits instead of the printed value tells 0 from -0 and lets a NaN match an
      // identical NaN.
      unsigned bits = 0;
      std::memcpy(&bits, &value, sizeof(bits));
      lines.push_back(cut->GetCutName() + "|" + cut->GetCutDescription() + "|" +
                      (cut->GetCutPassed() ? "pass" : "fail") + "|" + std::to_string(bits));
    }
  }
  return lines;
}

TEST_F(MapCppReconCutsTest, RecordsOfDeletedSpillsAreFilledAsNewOnesWouldBe) {
  // Records of deleted spills are filled again; texts longer or shorter than the ones
  // they held, or held by records of another cut, must come out as in new records.
  std::vector<ReconCutDataBase*> none;
  // Drains the store of records left by earlier tests in the same process, so that the expected
  // lines come from newly made records. The caller owns what it takes and deletes it.
  detail::SpareCutRecords::Take(detail::SpareCutRecords::kMostKept, none);
  for (ReconCutDataBase* record : none) delete record;
  mapper.birth(kFullDatacards);
  auto fresh = PhysicsSpill();
  mapper.process(fresh.get());
  const std::vector<std::string> expected = RecordLines(*fresh);
  // The records of `fresh` are still in use while it lives, so nothing may have returned to the
  // store yet.
  EXPECT_EQ(detail::SpareCutRecords::Kept(), 0u);

  // Bounds with long and very short texts, so that refilled descriptions have to grow as well as
  // shrink.
  const char* const other_thresholds = R"({"recon_cuts": {
    "TOF_cuts": {"dt_min": -1.2345678e-20, "dt_max": 3.4028235e38},
    "Tracker_cuts": {"min_p_value": 0.5, "TKU_min_mom": 1, "TKU_max_mom": 2,
                     "TKD_min_mom": 1, "TKD_max_mom": 2, "min_mom_loss": 0,
                     "max_mom_loss": 1, "mom_correction": 0, "min_mass": 1,
                     "max_mass": 2}}})";
  // The second round refills records that held texts of the same thresholds but belonged to other
  // cuts.
  for (const char* datacards : {other_thresholds, kFullDatacards}) {
    MapCppReconCuts other;
    other.birth(datacards);
    // A spill in which the first event lacks its TOF results, so that every record
    // of the deleted spill is filled with another cut's texts.
    auto* events = new ReconEventPArray{MakeGoodEvent(), MakeGoodEvent(), MakeGoodEvent()};
    (*events)[0]->SetTOFEvent(nullptr);
    // This spill ends up with 9 + 12 + 12 = 33 records, more than the 12 + 9 + 1 = 22 that the
    // next PhysicsSpill needs.
    auto deleted = MakeSpillData("physics_event", true, events);
    other.process(deleted.get());
    deleted.reset();
    // Without spare records the comparison below would pass without testing any reuse.
    ASSERT_GT(detail::SpareCutRecords::Kept(), 0u);

    auto again = PhysicsSpill();
    mapper.process(again.get());
    EXPECT_EQ(RecordLines(*again), expected);
  }
}

TEST_F(MapCppReconCutsTest, EmptyReconCutsGivesWarningsAndDefaults) {
  mapper.birth(R"({"recon_cuts": {}})");
  EXPECT_EQ(warnings.str(), kMissingSectionWarnings);
  auto data = PhysicsSpill();
  mapper.process(data.get());
  const ReconEvent& good = *Events(*data)[0];
  ASSERT_EQ(CutNames(good), AllResultNames());
  // With no TOF_cuts section the bounds are the lowest and highest float, so the 31.4 of the good
  // event passes.
  EXPECT_EQ(FindCut(good, "TOFDT")->GetCutDescription(),
            "TOFDT>=-3.40282e+38 && TOFDT <=3.40282e+38");
  EXPECT_EQ(FindCut(good, "TKU_mom_cut")->GetCutDescription(), "TKU_mom>=130&&TKU_mom<=150");
  EXPECT_EQ(FindCut(good, "Mom_loss_cut")->GetCutDescription(),
            "beta_gamma_tof>=1.37235&&beta_gamma_tof<=1.73578");
  EXPECT_TRUE(FindCut(good, "good_particle")->GetCutPassed());
}

TEST_F(MapCppReconCutsTest, RecordsAlreadyThereStayFirst) {
  mapper.birth(R"({"recon_cuts": {}})");
  auto data = PhysicsSpill();
  ReconEvent& event = *Events(*data)[0];
  // Process must append to an existing list, not replace it. The list then holds two records named
  // TOF0, at positions 1 and 2, and fourteen records in total.
  event.SetCutsList(new ReconCutArray{new ReconCutDataBase("earlier", "a", true, 2.f),
                                      new ReconCutDataBase("TOF0", "b", false, 3.f)});
  mapper.process(data.get());
  std::vector<std::string> expected = {"earlier", "TOF0"};
  expected.insert(expected.end(), AllResultNames().begin(), AllResultNames().end());
  EXPECT_EQ(CutNames(event), expected);
  EXPECT_EQ((*event.GetCutsList())[1]->GetCutDescription(), "b");
  // The summary finds the older, failed TOF0 first.
  EXPECT_FALSE(FindCut(event, "good_particle")->GetCutPassed());
}

TEST_F(MapCppReconCutsTest, SpillsOtherThanPhysicsWithDAQAreLeftAlone) {
  mapper.birth(kFullDatacards);
  struct SpillCase {
    const char* daq_event_type;
    bool with_daq;
  };
  // Near misses in case and trailing space show that the type is matched exactly; the last case
  // has the right type but no DAQ data.
  const SpillCase cases[] = {{"calibration", true}, {"Physics_event", true},
                             {"physics_event ", true}, {"", true}, {"physics_event", false}};
  for (const SpillCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.daq_event_type + "' " + (c.with_daq ? "DAQ" : "no DAQ"));
    auto data = MakeSpillData(c.daq_event_type, c.with_daq,
                              new ReconEventPArray{MakeGoodEvent(), MakeGoodEvent()});
    mapper.process(data.get());
    // Null, not empty: the events were not touched at all, unlike those processed by a mapper that
    // was never born.
    for (const ReconEvent* event : Events(*data)) EXPECT_EQ(event->GetCutsList(), nullptr);
  }
}

TEST_F(MapCppReconCutsTest, MissingSpillListOrEventIsSkipped) {
  mapper.birth(kFullDatacards);
  Data without_spill;
  mapper.process(&without_spill);
  EXPECT_EQ(without_spill.GetSpill(), nullptr);

  auto without_list = MakeSpillData("physics_event", true, nullptr);
  mapper.process(without_list.get());
  EXPECT_EQ(without_list->GetSpill()->GetReconEvents(), nullptr);

  auto empty_list = MakeSpillData("physics_event", true, new ReconEventPArray());
  mapper.process(empty_list.get());
  EXPECT_TRUE(Events(*empty_list).empty());

  // A null entry is passed over and stays null, and the event after it still gets its full
  // results.
  auto with_hole = MakeSpillData("physics_event", true,
                                 new ReconEventPArray{nullptr, MakeGoodEvent()});
  mapper.process(with_hole.get());
  EXPECT_EQ(Events(*with_hole)[0], nullptr);
  EXPECT_EQ(CutNames(*Events(*with_hole)[1]), AllResultNames());
}

TEST_F(MapCppReconCutsTest, NullDataThrowsThroughEveryInterface) {
  // A successful birth first, so that the exception can only come from the null data and not from
  // a refused birth.
  mapper.birth(kFullDatacards);
  const IMap<Data>& as_map = mapper;
  const MapBase<Data>& as_base = mapper;
  for (const IMap<Data>* map : {&as_map, static_cast<const IMap<Data>*>(&as_base)}) {
    try {
      map->process(nullptr);
      // Records the failure without leaving the loop, so the second interface is still tried.
      ADD_FAILURE() << "no exception";
    } catch (const Exceptions::Exception& exc) {
      EXPECT_EQ(exc.GetErrorLevel(), Exceptions::recoverable);
      EXPECT_EQ(exc.GetMessage(), "data was NULL");
      EXPECT_EQ(exc.GetLocation(), "MapCppReconCuts::_process");
    }
  }
}

TEST_F(MapCppReconCutsTest, BirthAndDeathThroughTheModuleInterface) {
  IModule& module = mapper;
  module.birth(R"({"recon_cuts": {"Misc_cuts": {"good_particle": []}}})");
  // Death does not discard the cut sets: the same mapper still judges the spill below.
  module.death();
  auto data = PhysicsSpill();
  mapper.process(data.get());
  EXPECT_EQ(CutNames(*Events(*data)[0]), AllResultNames());
  // An empty list of required names passes any event, even this one without detector data, which
  // fails when TOF0 is required.
  EXPECT_TRUE(FindCut(*Events(*data)[2], "good_particle")->GetCutPassed());
}

// Never having been born is not an error: process creates the lists and has no cuts to fill them
// with, whereas a refused birth makes it throw.
TEST_F(MapCppReconCutsTest, UnbornMapperGivesEmptyCutLists) {
  MapCppReconCuts fresh;
  auto data = PhysicsSpill();
  fresh.process(data.get());
  for (const ReconEvent* event : Events(*data)) {
    ASSERT_NE(event->GetCutsList(), nullptr);
    EXPECT_TRUE(event->GetCutsList()->empty());
  }
}

TEST_F(MapCppReconCutsTest, BirthRefusedBeforeAnySetRefusesPhysicsSpillsUntilABirthSucceeds) {
  struct BirthCase {
    const char* label;
    const char* datacards;
    const char* reason;
  };
  // Each case fails before a first cut set is complete; the last one fails while the TOF set
  // itself is being read.
  const BirthCase cases[] = {
      {"no recon_cuts", R"({"TOF_cuts": {}})",
       "JsonWrapper::GetProperty: Property 'recon_cuts' not found"},
      {"recon_cuts not an object", R"({"recon_cuts": []})",
       "JsonWrapper::GetProperty: Property 'recon_cuts' should be of type object but is of "
       "type array"},
      {"malformed text", R"({"recon_cuts": {)", "JsonWrapper::StringToJson: Failed to parse"},
      {"TOF_cuts bound not a number", R"({"recon_cuts": {"TOF_cuts": {"dt_min": "x"}}})",
       "Value is not convertible to float."}};
  for (const BirthCase& c : cases) {
    SCOPED_TRACE(c.label);
    MapCppReconCuts refused;
    EXPECT_THROW(refused.birth(c.datacards), std::exception);
    auto data = PhysicsSpill();
    try {
      refused.process(data.get());
      ADD_FAILURE() << "a physics spill was processed without a cut set";
    } catch (const Exceptions::Exception& exc) {
      EXPECT_EQ(exc.GetLocation(), "MapCppReconCuts::_process");
      EXPECT_THAT(exc.GetMessage(),
                  ::testing::StartsWith("No cut set to run: the last birth was refused: "));
      // The message carries the reason of the failed birth after the fixed prefix, so a later
      // process call still tells what was wrong with the datacards.
      EXPECT_THAT(exc.GetMessage(), ::testing::HasSubstr(c.reason));
    }
    // The refusal comes before any event is changed, which lets the same spill be processed again
    // below.
    for (const ReconEvent* event : Events(*data)) EXPECT_EQ(event->GetCutsList(), nullptr);

    // Spills that no cut judges are left alone as ever.
    auto calibration = MakeSpillData("calibration", true, new ReconEventPArray{MakeGoodEvent()});
    refused.process(calibration.get());
    EXPECT_EQ(Events(*calibration)[0]->GetCutsList(), nullptr);

    refused.birth(kFullDatacards);
    refused.process(data.get());
    EXPECT_EQ(CutNames(*Events(*data)[0]), AllResultNames());
  }
}

TEST_F(MapCppReconCutsTest, FailingSummaryKeepsTheSetsBuiltBeforeIt) {
  // Misc_cuts is present but lacks good_particle, so birth throws instead of warning and falling
  // back to defaults. By then the TOF and Tracker sets exist, and they stay usable.
  EXPECT_THROW(mapper.birth(R"({"recon_cuts": {"Misc_cuts": {}}})"), Exceptions::Exception);
  EXPECT_EQ(warnings.str(),
            "MapCppReconCuts::_birth Error finding TOF_cuts\n"
            "MapCppReconCuts::_birth Error finding Tracker_cuts\n");
  auto data = PhysicsSpill();
  mapper.process(data.get());
  EXPECT_EQ(CutNames(*Events(*data)[0]), NamesWithout(AllResultNames(), {"good_particle"}));
}

TEST_F(MapCppReconCutsTest, SecondBirthReplacesTheCutSets) {
  mapper.birth(kFullDatacards);
  mapper.birth(R"({"recon_cuts": {}})");
  auto data = PhysicsSpill();
  mapper.process(data.get());
  const ReconEvent& good = *Events(*data)[0];
  // Twelve names, not twenty-four: the new sets do not add to the old ones. Sections missing from
  // the second datacards take the defaults, not the earlier thresholds.
  EXPECT_EQ(CutNames(good), AllResultNames());
  EXPECT_EQ(FindCut(good, "TOFDT")->GetCutDescription(),
            "TOFDT>=-3.40282e+38 && TOFDT <=3.40282e+38");
}

TEST_F(MapCppReconCutsTest, FailedSecondBirthKeepsTheSetsOfTheLastGoodOne) {
  // The last case fails only after a TOF set with dt_max 20 could be read. Had that set been kept,
  // TOFDT would show 20 instead of 32.5, so a failed birth must replace either everything or
  // nothing.
  const char* const cases[] = {
      "{",
      "{}",
      R"({"recon_cuts": []})",
      R"({"recon_cuts": {"TOF_cuts": {"dt_min": "x"}}})",
      R"({"recon_cuts": {"TOF_cuts": {"dt_max": 20}, "Misc_cuts": {}}})",
  };
  for (const char* datacards : cases) {
    SCOPED_TRACE(datacards);
    MapCppReconCuts reborn;
    reborn.birth(kFullDatacards);
    EXPECT_THROW(reborn.birth(datacards), std::exception);
    auto data = PhysicsSpill();
    reborn.process(data.get());
    const ReconEvent& good = *Events(*data)[0];
    ASSERT_EQ(CutNames(good), AllResultNames());
    EXPECT_EQ(FindCut(good, "TOFDT")->GetCutDescription(), "TOFDT>=27 && TOFDT <=32.5");
    EXPECT_TRUE(FindCut(good, "good_particle")->GetCutPassed());
  }
}

TEST_F(MapCppReconCutsTest, BirthAfterAPartlyFailedFirstReplacesItsSets) {
  EXPECT_THROW(mapper.birth(R"({"recon_cuts": {"TOF_cuts": {"dt_max": 20}, "Misc_cuts": {}}})"),
               Exceptions::Exception);
  // A second failure keeps the sets that the first left.
  EXPECT_THROW(mapper.birth("{}"), Exceptions::Exception);
  auto partial = PhysicsSpill();
  mapper.process(partial.get());
  ASSERT_EQ(CutNames(*Events(*partial)[0]), NamesWithout(AllResultNames(), {"good_particle"}));
  // A dt_min missing from a present TOF_cuts section becomes 0, whereas a missing section gives
  // the lowest float.
  EXPECT_EQ(FindCut(*Events(*partial)[0], "TOFDT")->GetCutDescription(),
            "TOFDT>=0 && TOFDT <=20");

  // Sets left by a partly failed birth are only a stopgap: a full birth replaces them and brings
  // the summary back.
  mapper.birth(kFullDatacards);
  auto full = PhysicsSpill();
  mapper.process(full.get());
  ASSERT_EQ(CutNames(*Events(*full)[0]), AllResultNames());
  EXPECT_EQ(FindCut(*Events(*full)[0], "TOFDT")->GetCutDescription(),
            "TOFDT>=27 && TOFDT <=32.5");
}

}  // namespace
}  // namespace VORN
