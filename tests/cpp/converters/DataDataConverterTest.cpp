// DataDataConverter: the copy it makes is independent of its source, which the map
// base deletes right after the conversion.

#include <gtest/gtest.h>

#include <memory>

#include "ConverterTestSupport.hh"
#include "converters/DataDataConverter.hh"
#include "core/Utils/Exceptions.hh"

namespace VORN {
namespace {

using convertertest::DataFromText;
using convertertest::DocumentOf;
using convertertest::kSampleSpillText;

// Copies of the sample spill are checked through spill documents: one is taken from the source
// before converting, and later documents of source or copy must equal it. One test destroys the
// source and another edits the copy, so storage shared between them shows as a changed document or
// a read of released memory. The other tests take edge inputs: text that is not UTF-8, and a Data
// holding no spill.
TEST(DataDataConverterTest, CopyOutlivesItsSource) {
  std::unique_ptr<Data> source = DataFromText(kSampleSpillText);
  const Json::Value source_doc = DocumentOf(*source);

  const std::unique_ptr<Data> copy(DataDataConverter().convert(source.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(DocumentOf(*source), source_doc) << "the source was changed";
  EXPECT_NE(copy->GetSpill(), source->GetSpill());

  // Anything the copy still shared with its source would now be read after release.
  source.reset();
  EXPECT_EQ(DocumentOf(*copy), source_doc);
}

TEST(DataDataConverterTest, ChangesToTheCopyLeaveTheSourceAlone) {
  const std::unique_ptr<Data> source = DataFromText(kSampleSpillText);
  const Json::Value source_doc = DocumentOf(*source);
  const std::unique_ptr<Data> copy(DataDataConverter().convert(source.get()));
  ASSERT_NE(copy, nullptr);

  Spill& spill = *copy->GetSpill();
  spill.SetRunNumber(8);
  spill.AddError("DataDataConverterTest", "changed in the copy");
  spill.GetReconEvents()->at(0)->GetCutsList()->at(0)->SetCutPassed(false);
  // The list holds raw pointers, so pop_back alone would drop the event without freeing it. Index
  // 2 is the last of the sample's three slots, so the deleted pointer is the one popped.
  delete spill.GetReconEvents()->at(2);
  spill.GetReconEvents()->pop_back();

  EXPECT_EQ(DocumentOf(*source), source_doc);
}

TEST(DataDataConverterTest, SpillHoldingTextThatIsNotUtf8IsRefused) {
  const std::unique_ptr<Data> source = DataFromText(kSampleSpillText);
  // In UTF-8 the byte \xe9 opens a three-byte sequence, but the plain letter 'v' follows it, so
  // the text is malformed.
  source->GetSpill()->SetDaqEventType("physics_\xe9vent");
  try {
    delete DataDataConverter().convert(source.get());
    ADD_FAILURE() << "copied";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_STREQ(exc.what(),
                 "DataDataConverter::_convert: Bad spill at daq_event_type: not valid UTF-8");
  }
}

TEST(DataDataConverterTest, DataWithoutSpillCopiesToDataWithoutSpill) {
  const Data empty;
  const std::unique_ptr<Data> copy(DataDataConverter().convert(&empty));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetSpill(), nullptr);
}

}  // namespace
}  // namespace VORN
