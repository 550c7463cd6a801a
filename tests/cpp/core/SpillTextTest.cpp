// The direct spill text writer and reader: DataToJsonText writes, without a JSON tree
// in between, exactly the text of the spill document that CppJsonSpillConverter
// builds; DataFromJsonText reads it back to an equal spill.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "SpillBuilders.hh"
#include "core/Converter/CppJsonSpillConverter.hh"
#include "core/IO/SpillText.hh"
#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonWrapper.hh"

namespace VORN {
namespace coretest {
namespace {

std::string TreeText(const Data& data) {
  return JsonWrapper::JsonToString(DocumentOf(data));
}

std::unique_ptr<Data> WithSpill(Spill* spill) {
  auto data = std::make_unique<Data>();
  data->SetSpill(spill);
  return data;
}

TEST(SpillTextTest, WritesTheTextOfTheSpillDocument) {
  std::unique_ptr<Data> sample = MakeSampleData();
  EXPECT_EQ(DataToJsonText(*sample), TreeText(*sample));

  // Parts absent, an empty event list, escapes and unusual numbers.
  auto* spill = new Spill();
  spill->SetDaqEventType("calibration \"run\"\n\u00e9");
  spill->SetReconEvents(new ReconEventPArray());
  spill->AddError("Z module", "second");
  spill->AddError("A module", "first\ttab");
  std::unique_ptr<Data> sparse = WithSpill(spill);
  EXPECT_EQ(DataToJsonText(*sparse), TreeText(*sparse));

  auto* odd = new Spill();
  auto* event = new ReconEvent();
  auto* tof = new TOFEvent();
  tof->SpacePoints().TOF0SpacePoints().emplace_back(-0.0, 0, -1, -1);
  tof->SpacePoints().TOF1SpacePoints().emplace_back(1e300, 1, 2, 3);
  tof->SpacePoints().TOF2SpacePoints().emplace_back(std::nan(""), 2, 0, 0);
  event->SetTOFEvent(tof);
  event->SetCutsList(new ReconCutArray{
      new ReconCutDataBase("inf", "x", false, std::numeric_limits<float>::infinity()),
      nullptr,
      new ReconCutDataBase("tiny", "y", true, 1e-40f)});
  odd->SetReconEvents(new ReconEventPArray{event, nullptr});
  std::unique_ptr<Data> unusual = WithSpill(odd);
  EXPECT_EQ(DataToJsonText(*unusual), TreeText(*unusual));
}

TEST(SpillTextTest, TextReadsBackToAnEqualSpill) {
  std::unique_ptr<Data> sample = MakeSampleData();
  const std::string text = DataToJsonText(*sample);
  std::unique_ptr<Data> again(DataFromJsonText(text));
  EXPECT_EQ(DataToJsonText(*again), text);
}

TEST(SpillTextTest, DataWithoutSpillIsRefused) {
  Data empty;
  EXPECT_THROW(DataToJsonText(empty), Exceptions::Exception);
}

}  // namespace
}  // namespace coretest
}  // namespace VORN
