// A spill made in C++ or read from a ROOT file may hold strings that are not UTF-8;
// the writers refuse such a spill, naming the string, rather than write text that
// no JSON reader or Python takes.

#include "core/Converter/SpillStrings.hh"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "SpillBuilders.hh"
#include "core/Converter/CppJsonSpillConverter.hh"
#include "core/IO/SpillText.hh"
#include "core/Utils/Exceptions.hh"

namespace VORN {
namespace coretest {
namespace {

const char kLatin1[] = "caf\xe9";

struct BadString {
  const char* path;
  std::function<void(Spill&)> spoil;
};

const BadString kBadStrings[] = {
    {"daq_event_type", [](Spill& spill) { spill.SetDaqEventType(kLatin1); }},
    {"errors.MapCppReconCuts[1]",
     [](Spill& spill) { spill.AddError("MapCppReconCuts", kLatin1); }},
    {"recon_events[0].cuts[2].name",
     [](Spill& spill) { (*spill.GetReconEvents())[0]->GetCutsList()->at(2)->SetCutName(kLatin1); }},
    {"recon_events[0].cuts[1].description",
     [](Spill& spill) {
       // An empty slot before it is left out of the document and of its count.
       ReconCutArray& cuts = *(*spill.GetReconEvents())[0]->GetCutsList();
       cuts.insert(cuts.begin(), nullptr);
       cuts[2]->SetCutDescription("track_p_value>\xc0\xb1");
     }},
};

TEST(SpillStringsTest, WritersRefuseTheFirstStringThatIsNotUtf8ByItsPath) {
  struct Writer {
    const char* location;
    std::function<void(const Data&)> write;
  };
  const Writer writers[] = {
      {"VORN::DataToJsonText", [](const Data& data) { DataToJsonText(data); }},
      {"CppJsonSpillConverter::_convert",
       [](const Data& data) { delete CppJsonSpillConverter().convert(&data); }},
  };
  for (const Writer& writer : writers) {
    for (const BadString& bad : kBadStrings) {
      SCOPED_TRACE(std::string(writer.location) + " with " + bad.path);
      std::unique_ptr<Data> data = MakeSampleData();
      bad.spoil(*data->GetSpill());
      try {
        writer.write(*data);
        ADD_FAILURE() << "written";
      } catch (const Exceptions::Exception& exc) {
        EXPECT_EQ(exc.GetMessage(), std::string("Bad spill at ") + bad.path + ": not valid UTF-8");
        EXPECT_EQ(exc.GetLocation(), writer.location);
      }
    }
  }
}

TEST(SpillStringsTest, ErrorSourceThatIsNotUtf8IsNotQuoted) {
  std::unique_ptr<Data> data = MakeSampleData();
  data->GetSpill()->AddError(kLatin1, "message");
  try {
    DataToJsonText(*data);
    ADD_FAILURE() << "written";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_EQ(exc.GetMessage(), "Bad spill at errors: a member name is not valid UTF-8");
  }
}

TEST(SpillStringsTest, Utf8BeyondAsciiIsWritten) {
  std::unique_ptr<Data> data = MakeSampleData();
  data->GetSpill()->SetDaqEventType("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
  EXPECT_NO_THROW(CheckSpillStrings(*data->GetSpill(), "test"));
  const std::unique_ptr<Data> read(DataFromJsonText(DataToJsonText(*data)));
  EXPECT_EQ(read->GetSpill()->GetDaqEventType(), data->GetSpill()->GetDaqEventType());
}

}  // namespace
}  // namespace coretest
}  // namespace VORN
