// Round trips of spills through JsonCppSpillConverter and CppJsonSpillConverter, with
// and without the text step in between.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "SpillBuilders.hh"
#include "converters/NullInputException.hh"
#include "core/Converter/CppJsonSpillConverter.hh"
#include "core/Converter/JsonCppSpillConverter.hh"
#include "core/IO/SpillText.hh"
#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonWrapper.hh"

namespace VORN {
namespace {

using coretest::DocumentOf;
using ::testing::HasSubstr;

// convert returns a raw pointer that the caller has to delete; the unique_ptr takes it over.
std::unique_ptr<Data> Read(const Json::Value& doc) {
  return std::unique_ptr<Data>(JsonCppSpillConverter().convert(&doc));
}

// Spot checks of what MakeSampleSpill() puts in, field by field, so that a field the
// writer and the reader both forget cannot slip through a comparison of documents.
void ExpectSampleContent(const Spill& spill) {
  EXPECT_EQ(spill.GetRunNumber(), 7);
  EXPECT_EQ(spill.GetSpillNumber(), 42);
  EXPECT_EQ(spill.GetDaqEventType(), "physics_event");
  ASSERT_NE(spill.GetDAQData(), nullptr);
  EXPECT_EQ(spill.GetDAQData()->GetTriggerCount(), 4);
  EXPECT_EQ(spill.GetErrors(),
            (ErrorsMap{{coretest::kSampleErrorSource, {coretest::kSampleErrorMessage}}}));

  // An ASSERT that fails leaves only this function, not the test that called it. It guards the
  // dereferences and indexing that follow.
  ASSERT_NE(spill.GetReconEvents(), nullptr);
  const ReconEventPArray& events = *spill.GetReconEvents();
  ASSERT_EQ(events.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(events[i], nullptr);
    EXPECT_EQ(events[i]->GetEventNumber(), i);
  }

  const ReconEvent& full = *events[0];
  ASSERT_NE(full.GetTOFEvent(), nullptr);
  const TOFEventSpacePoint points = full.GetTOFEvent()->GetTOFEventSpacePoint();
  ASSERT_EQ(points.GetTOF0SpacePointArray().size(), 1u);
  ASSERT_EQ(points.GetTOF1SpacePointArray().size(), 1u);
  EXPECT_TRUE(points.GetTOF2SpacePointArray().empty());
  const TOFSpacePoint tof0 = points.GetTOF0SpacePointArray()[0];
  EXPECT_EQ(tof0.GetTime(), 10.);
  EXPECT_EQ(tof0.GetStation(), 0);
  EXPECT_EQ(tof0.GetSlabX(), 4);
  EXPECT_EQ(tof0.GetSlabY(), 5);
  EXPECT_EQ(points.GetTOF1SpacePointArray()[0].GetTime(), 41.375);
  EXPECT_EQ(points.GetTOF1SpacePointArray()[0].GetStation(), 1);

  ASSERT_NE(full.GetSciFiEvent(), nullptr);
  const SciFiEvent& scifi = *full.GetSciFiEvent();
  ASSERT_EQ(scifi.GetTracks().size(), 1u);
  const SciFiTrack& track = scifi.GetTracks()[0];
  EXPECT_EQ(track.GetPValue(), 0.35);
  EXPECT_EQ(track.GetCharge(), -1);
  ASSERT_EQ(track.GetTrackPoints().size(), 2u);
  const SciFiTrackPoint& first = track.GetTrackPoints()[0];
  // -0.0 == 0.0 holds, so only the sign bit shows whether the sign was kept.
  EXPECT_TRUE(std::signbit(first.GetPosition().X())) << "negative zero lost its sign";
  EXPECT_EQ(first.GetPosition().Z(), 1100.);
  const SciFiTrackPoint& reference = track.GetTrackPoints()[1];
  EXPECT_EQ(reference.GetStation(), 5);
  EXPECT_EQ(reference.GetPlane(), 2);
  EXPECT_EQ(reference.GetMomentum().Z(), 140.);
  EXPECT_EQ(reference.GetMomentum().Y(), 0.1);
  ASSERT_EQ(scifi.GetPRTracks().size(), 1u);
  ASSERT_EQ(scifi.GetPRTracks()[0].GetSpacePoints().size(), 5u);
  // The last of the five hits: 350 times station 5.
  EXPECT_EQ(scifi.GetPRTracks()[0].GetSpacePoints()[4].Z(), 1750.);

  ASSERT_NE(full.GetCutsList(), nullptr);
  const ReconCutArray& cuts = *full.GetCutsList();
  ASSERT_EQ(cuts.size(), 3u);
  EXPECT_EQ(cuts[0]->GetCutName(), "TOF0");
  EXPECT_EQ(cuts[1]->GetCutName(), "track_p_value");
  EXPECT_EQ(cuts[1]->GetCutDescription(), "track_p_value>0.02");
  EXPECT_TRUE(cuts[1]->GetCutPassed());
  // Compared as floats. Against the double 0.02 this would fail, as the float nearest to 0.02 is a
  // slightly different number.
  EXPECT_EQ(cuts[1]->GetCutValue(), 0.02f);
  EXPECT_EQ(cuts[2]->GetCutName(), "TOFDT");
  EXPECT_FALSE(cuts[2]->GetCutPassed());
  // The infinity of a failed cut must come back as such, not as a large finite number or null.
  EXPECT_EQ(cuts[2]->GetCutValue(), std::numeric_limits<float>::infinity());

  // Event 1 was given nothing, so the reader must leave null pointers and not make empty objects.
  EXPECT_EQ(events[1]->GetTOFEvent(), nullptr);
  EXPECT_EQ(events[1]->GetSciFiEvent(), nullptr);
  EXPECT_EQ(events[1]->GetCutsList(), nullptr);
  ASSERT_NE(events[2]->GetCutsList(), nullptr) << "an empty cut list is not an absent one";
  EXPECT_TRUE(events[2]->GetCutsList()->empty());
  EXPECT_EQ(events[2]->GetSciFiEvent(), nullptr);
  EXPECT_EQ(events[3]->GetCutsList(), nullptr);
  ASSERT_NE(events[3]->GetTOFEvent(), nullptr);
  EXPECT_EQ(events[3]->GetTOFEvent()->SpacePoints().TOF1SpacePoints()[0].GetTime(), 33.25);
}

TEST(SpillConvertersTest, DocumentRoundTripIsLossless) {
  const std::unique_ptr<Data> data = coretest::MakeSampleData();
  const Json::Value doc = DocumentOf(*data);
  EXPECT_EQ(doc["format_version"], Json::Value(JsonCppSpillConverter::kFormatVersion));

  const std::unique_ptr<Data> read = Read(doc);
  ExpectSampleContent(*read->GetSpill());
  // Writing the read spill again shows whether the reader dropped or altered anything that the
  // document holds.
  EXPECT_EQ(DocumentOf(*read), doc);
}

TEST(SpillConvertersTest, TextRoundTripIsLossless) {
  const std::unique_ptr<Data> data = coretest::MakeSampleData();
  const Json::Value doc = DocumentOf(*data);
  const std::string text = JsonWrapper::JsonToString(doc);

  const Json::Value reread = JsonWrapper::StringToJson(text);
  // JsonCpp compares types as well as values, so a real that came back as an integer, such as
  // 1100.0 as 1100, would make the trees unequal.
  EXPECT_EQ(reread, doc);
  // Comparing the text also catches a lost minus on zero, which the comparison of values lets
  // pass.
  EXPECT_EQ(JsonWrapper::JsonToString(reread), text);
  const std::unique_ptr<Data> read = Read(reread);
  ExpectSampleContent(*read->GetSpill());
  EXPECT_EQ(DocumentOf(*read), doc);

  // DataToJsonText must give, byte for byte, what the converter followed by JsonToString gives,
  // and DataFromJsonText must read it. This ties the two routes together, so a change of format
  // has to be made in both.
  EXPECT_EQ(DataToJsonText(*data), text);
  const std::unique_ptr<Data> from_text(DataFromJsonText(text));
  ExpectSampleContent(*from_text->GetSpill());
}

TEST(SpillConvertersTest, NonFiniteCutValuesSurviveTheText) {
  const std::unique_ptr<Data> data = coretest::MakeSampleData();
  // These go into event 1, which has no cut list in the sample, and add the two non-finite values
  // that the sample lacks: NaN and minus infinity.
  auto* cuts = new ReconCutArray();
  cuts->push_back(new ReconCutDataBase("Mass_cut", "mass>=99&&mass<=110", false,
                                       std::numeric_limits<float>::quiet_NaN()));
  cuts->push_back(new ReconCutDataBase("TKU_mom", "", false,
                                       -std::numeric_limits<float>::infinity()));
  (*data->GetSpill()->GetReconEvents())[1]->SetCutsList(cuts);

  const std::string text = DataToJsonText(*data);
  const std::unique_ptr<Data> read(DataFromJsonText(text));
  const ReconCutArray* read_cuts = (*read->GetSpill()->GetReconEvents())[1]->GetCutsList();
  // Fatal, because the checks below dereference the list and index it.
  ASSERT_NE(read_cuts, nullptr);
  ASSERT_EQ(read_cuts->size(), 2u);
  EXPECT_TRUE(std::isnan((*read_cuts)[0]->GetCutValue()));
  EXPECT_EQ((*read_cuts)[1]->GetCutValue(), -std::numeric_limits<float>::infinity());
  // NaN is unequal to itself, so the documents are compared as text.
  EXPECT_EQ(DataToJsonText(*read), text);
}

TEST(SpillConvertersTest, CutValuesAreWrittenAsTheirShortestFloatText) {
  const std::string text = DataToJsonText(*coretest::MakeSampleData());
  // Widened to double, 0.02f would be written as 0.019999999552965164. The short text loses
  // nothing, since 0.02 narrowed to float is 0.02f again. The closing brace in each fragment makes
  // sure that no further digits follow.
  EXPECT_THAT(text, HasSubstr(R"("name":"track_p_value","passed":true,"value":0.02})"));
  EXPECT_THAT(text, HasSubstr(R"("name":"TOFDT","passed":false,"value":Infinity})"));
  EXPECT_THAT(text, HasSubstr(R"("name":"TOF0","passed":true,"value":1.0})"));
}

TEST(SpillConvertersTest, AbsentPartsStayAbsentAndEmptySlotsStayEmpty) {
  // A spill with nothing set: the absent DAQ data and event list must come back as null, not as
  // empty objects, and a second writing must give the same document.
  Data empty;
  empty.SetSpill(new Spill());
  const Json::Value empty_doc = DocumentOf(empty);
  const std::unique_ptr<Data> empty_read = Read(empty_doc);
  const Spill& spill = *empty_read->GetSpill();
  EXPECT_EQ(spill.GetDAQData(), nullptr);
  EXPECT_EQ(spill.GetReconEvents(), nullptr);
  EXPECT_TRUE(spill.GetErrors().empty());
  EXPECT_EQ(spill.GetDaqEventType(), "");
  EXPECT_EQ(DocumentOf(*empty_read), empty_doc);

  Data slots;
  slots.SetSpill(new Spill());
  // The null slot has to keep its place. If it were dropped, the event behind it would move from
  // index 1 to 0.
  slots.GetSpill()->SetReconEvents(new ReconEventPArray{nullptr, new ReconEvent()});
  const std::unique_ptr<Data> slots_read = Read(DocumentOf(slots));
  const ReconEventPArray* events = slots_read->GetSpill()->GetReconEvents();
  ASSERT_NE(events, nullptr);
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0], nullptr);
  EXPECT_NE((*events)[1], nullptr);
}

TEST(SpillConvertersTest, NullInputNamesTheConverter) {
  try {
    // The name that this converter reports is "JsonCppConverter", which differs from its class
    // name; the checks pin the reported one.
    JsonCppSpillConverter().convert(nullptr);
    ADD_FAILURE() << "JsonCppSpillConverter accepted null";
  } catch (const NullInputException& exc) {
    EXPECT_EQ(exc.GetName(), "JsonCppConverter");
    EXPECT_THAT(exc.what(), HasSubstr("'JsonCppConverter'"));
  }
  try {
    // Goes through the call operator rather than convert, so null is shown to be refused on that
    // way in too.
    CppJsonSpillConverter()(nullptr);
    ADD_FAILURE() << "CppJsonSpillConverter accepted null";
  } catch (const NullInputException& exc) {
    EXPECT_EQ(exc.GetName(), "CppJsonSpillConverter");
    EXPECT_THAT(exc.what(), HasSubstr("'CppJsonSpillConverter'"));
  }
}

TEST(SpillConvertersTest, DataWithoutSpillIsRefused) {
  // No spill is ever set. This is a different case from null input: the Data exists, and the
  // refusal is an Exceptions::Exception that carries the converter's location.
  const Data data;
  try {
    // convert hands over ownership, so the delete frees the result should the call return instead
    // of throwing.
    delete CppJsonSpillConverter().convert(&data);
    ADD_FAILURE() << "no exception";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_EQ(exc.GetLocation(), "CppJsonSpillConverter::_convert");
    EXPECT_THAT(exc.what(), HasSubstr("no spill"));
  }
}

}  // namespace
}  // namespace VORN
