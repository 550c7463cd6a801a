// Ownership in the event model: deep copies that outlive and ignore their sources, and
// setters that take over what they are given.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SpillBuilders.hh"
#include "core/DataStructure/Data.hh"
#include "core/DataStructure/ReconEvent.hh"
#include "core/DataStructure/Spill.hh"

namespace VORN {
namespace {

using coretest::DocumentOf;
using coretest::MakeSampleData;

// Changes every owned part of `spill` that a shallow copy would share.
void Scribble(Spill& spill) {
  // Needs a spill with DAQ data and a first event that has a TOF0 space point, a SciFi track and
  // at least two cut records, as the sample spill has. None of this is checked here.
  spill.SetRunNumber(99);
  spill.GetDAQData()->SetTriggerCount(0);
  spill.AddError("Scribbler", "changed");
  ReconEvent& event = *(*spill.GetReconEvents())[0];
  event.GetTOFEvent()->SpacePoints().TOF0SpacePoints()[0].SetTime(-1.);
  event.GetSciFiEvent()->GetTracks()[0].SetPValue(-1.);
  (*event.GetCutsList())[1]->SetCutValue(-1.f);
  // Besides changing values, these two calls make the lists longer, so a copy that shared a list
  // would show it even if its elements were its own.
  event.GetCutsList()->push_back(new ReconCutDataBase("extra", "", true, 0.f));
  spill.GetReconEvents()->push_back(new ReconEvent());
}

// The expected document is taken before the source changes. The copy is compared twice: after the
// source was changed, which finds shared parts, and after it was destroyed, which finds pointers
// left dangling.
TEST(EventModelTest, DataCopyOutlivesAndIgnoresItsSource) {
  std::unique_ptr<Data> source = MakeSampleData();
  const Json::Value expected = DocumentOf(*source);
  const Data copy(*source);
  ASSERT_NE(copy.GetSpill(), nullptr);
  EXPECT_NE(copy.GetSpill(), source->GetSpill());
  Scribble(*source->GetSpill());
  EXPECT_EQ(DocumentOf(copy), expected);
  source.reset();
  EXPECT_EQ(DocumentOf(copy), expected);
}

TEST(EventModelTest, DataAssignmentReplacesAndOutlivesItsSource) {
  std::unique_ptr<Data> source = MakeSampleData();
  const Json::Value expected = DocumentOf(*source);
  Data target;
  // The target already owns a spill with another run number, so the assignment has to replace a
  // spill and not just fill an empty Data.
  target.SetSpill(new Spill());
  target.GetSpill()->SetRunNumber(1);
  target = *source;
  EXPECT_NE(target.GetSpill(), source->GetSpill());
  Scribble(*source->GetSpill());
  source.reset();
  EXPECT_EQ(DocumentOf(target), expected);

  const Data& alias = target;
  // This is self-assignment through a reference. An operator that freed its old spill before
  // copying would read freed memory here.
  target = alias;
  EXPECT_EQ(DocumentOf(target), expected);

  // Assigning an empty Data must drop the spill held so far, and copying a Data without a spill
  // must give null again.
  target = Data();
  EXPECT_EQ(target.GetSpill(), nullptr);
  const Data empty_copy(target);
  EXPECT_EQ(empty_copy.GetSpill(), nullptr);
}

// A leak or a double delete here shows under the sanitizers.
TEST(EventModelTest, DataSetSpillTakesOverAndKeepsTheSameSpill) {
  Data data;
  auto* first = new Spill();
  data.SetSpill(first);
  // Setting the pointer already held must do nothing. Deleting the old spill first would leave
  // data with a dangling pointer.
  data.SetSpill(first);
  EXPECT_EQ(data.GetSpill(), first);
  auto* second = new Spill();
  second->SetSpillNumber(2);
  // Data owns the first spill, so it must free it here. The test does not use or delete first
  // after this line.
  data.SetSpill(second);
  EXPECT_EQ(data.GetSpill()->GetSpillNumber(), 2);
}

TEST(EventModelTest, SpillCopySharesNoEventNorRecord) {
  std::unique_ptr<Spill> source = coretest::MakeSampleSpill();
  // The null entry makes the copy go through an event list with a gap, which must stay a null at
  // the same place.
  source->GetReconEvents()->push_back(nullptr);
  Data holder;
  holder.SetSpill(new Spill(*source));
  const Spill& copy = *holder.GetSpill();

  ASSERT_NE(copy.GetDAQData(), nullptr);
  EXPECT_NE(copy.GetDAQData(), source->GetDAQData());
  ASSERT_NE(copy.GetReconEvents(), nullptr);
  EXPECT_NE(copy.GetReconEvents(), source->GetReconEvents());
  // Four events from the sample and the null one added above.
  ASSERT_EQ(copy.GetReconEvents()->size(), 5u);
  EXPECT_EQ(copy.GetReconEvents()->back(), nullptr);
  const ReconEvent& original = *(*source->GetReconEvents())[0];
  const ReconEvent& copied = *(*copy.GetReconEvents())[0];
  EXPECT_NE(&copied, &original);
  EXPECT_NE(copied.GetTOFEvent(), original.GetTOFEvent());
  EXPECT_NE(copied.GetSciFiEvent(), original.GetSciFiEvent());
  EXPECT_NE(copied.GetCutsList(), original.GetCutsList());
  for (std::size_t i = 0; i < copied.GetCutsList()->size(); ++i) {
    // Different lists could still hold the same records, so each record pointer is compared as
    // well.
    EXPECT_NE((*copied.GetCutsList())[i], (*original.GetCutsList())[i]);
  }

  Scribble(*source);
  source.reset();
  // The source has been changed and freed by now, so the expected document comes from a freshly
  // built sample. The added null event appears in it as a JSON null at the end.
  Json::Value expected = DocumentOf(*MakeSampleData());
  expected["recon_events"].append(Json::Value());
  EXPECT_EQ(DocumentOf(holder), expected);
}

TEST(EventModelTest, SpillAssignmentReplacesEverything) {
  std::unique_ptr<Spill> source = coretest::MakeSampleSpill();
  Spill target;
  // The target starts with DAQ data, an event and an error of its own. None of them may remain
  // after the assignment, least of all the error, which has a source name of its own.
  target.SetDAQData(new DAQData());
  target.SetReconEvents(new ReconEventPArray{new ReconEvent()});
  target.AddError("Other", "old");
  target = *source;
  Scribble(*source);
  source.reset();

  Data holder;
  // DocumentOf takes a Data, so a copy of the target is put into one. The target itself stays
  // usable for the assignments below.
  holder.SetSpill(new Spill(target));
  EXPECT_EQ(DocumentOf(holder), DocumentOf(*MakeSampleData()));

  const Spill& alias = target;
  target = alias;
  EXPECT_EQ(target.GetReconEvents()->size(), 4u);
  // A default Spill has neither events nor DAQ data nor errors, and assigning it must clear all
  // three instead of keeping the old ones.
  target = Spill();
  EXPECT_EQ(target.GetReconEvents(), nullptr);
  EXPECT_EQ(target.GetDAQData(), nullptr);
  EXPECT_TRUE(target.GetErrors().empty());
}

// Copy constructor and assignment go through the same checks, the assignment onto an event that
// already owns a cut list.
TEST(EventModelTest, ReconEventCopyOutlivesAndIgnoresItsSource) {
  auto source = std::make_unique<ReconEvent>();
  source->SetEventNumber(3);
  source->SetTOFEvent(coretest::MakeSampleTOFEvent(10., 41.));
  source->SetSciFiEvent(coretest::MakeSampleSciFiEvent());
  source->SetCutsList(coretest::MakeSampleCuts());
  source->GetCutsList()->push_back(nullptr);

  const ReconEvent copy(*source);
  ReconEvent assigned;
  assigned.SetCutsList(new ReconCutArray{new ReconCutDataBase("old", "", false, 0.f)});
  assigned = *source;
  const ReconEvent* const copies[] = {&copy, &assigned};

  for (const ReconEvent* event : copies) {
    ASSERT_NE(event->GetCutsList(), nullptr);
    EXPECT_NE(event->GetCutsList(), source->GetCutsList());
    EXPECT_NE((*event->GetCutsList())[0], (*source->GetCutsList())[0]);
    EXPECT_NE(event->GetTOFEvent(), source->GetTOFEvent());
    EXPECT_NE(event->GetSciFiEvent(), source->GetSciFiEvent());
  }
  (*source->GetCutsList())[0]->SetCutName("changed");
  // The lists are emptied after copying, so the sizes checked below hold only if the copies have
  // lists of their own.
  source->GetTOFEvent()->SpacePoints().TOF1SpacePoints().clear();
  source->GetSciFiEvent()->GetPRTracks().clear();
  source.reset();

  for (const ReconEvent* event : copies) {
    EXPECT_EQ(event->GetEventNumber(), 3);
    const ReconCutArray& cuts = *event->GetCutsList();
    // The sample's three records and the null one appended above, which must be copied as null and
    // not be dereferenced.
    ASSERT_EQ(cuts.size(), 4u);
    EXPECT_EQ(cuts[0]->GetCutName(), "TOF0");
    EXPECT_EQ(cuts[1]->GetCutValue(), 0.02f);
    EXPECT_EQ(cuts[3], nullptr);
    ASSERT_EQ(event->GetTOFEvent()->SpacePoints().TOF1SpacePoints().size(), 1u);
    EXPECT_EQ(event->GetTOFEvent()->SpacePoints().TOF1SpacePoints()[0].GetTime(), 41.);
    EXPECT_EQ(event->GetSciFiEvent()->GetPRTracks().size(), 1u);
  }
}

// A setter that leaked the old part, or deleted the part it was given again, shows
// under the sanitizers.
TEST(EventModelTest, ReconEventSettersTakeOverTheirArguments) {
  ReconEvent event;
  EXPECT_EQ(event.GetCutsList(), nullptr);
  auto* cuts = coretest::MakeSampleCuts();
  event.SetCutsList(cuts);
  // The same pointer again must be left alone. Reading the size through cuts below would touch
  // freed memory if the setter had deleted it.
  event.SetCutsList(cuts);
  EXPECT_EQ(event.GetCutsList(), cuts);
  EXPECT_EQ(cuts->size(), 3u);
  // The event frees the earlier list here, so cuts must not be used from this line on.
  event.SetCutsList(new ReconCutArray());
  EXPECT_TRUE(event.GetCutsList()->empty());
  // Null is a valid argument: it removes the list, which differs from the empty list set just
  // before.
  event.SetCutsList(nullptr);
  EXPECT_EQ(event.GetCutsList(), nullptr);

  auto* tof = coretest::MakeSampleTOFEvent(1., 2.);
  event.SetTOFEvent(tof);
  event.SetTOFEvent(tof);
  EXPECT_EQ(event.GetTOFEvent(), tof);
  event.SetTOFEvent(coretest::MakeSampleTOFEvent(3., 4.));
  auto* scifi = coretest::MakeSampleSciFiEvent();
  event.SetSciFiEvent(scifi);
  event.SetSciFiEvent(scifi);
  event.SetSciFiEvent(nullptr);
  EXPECT_EQ(event.GetSciFiEvent(), nullptr);
}

}  // namespace
}  // namespace VORN
