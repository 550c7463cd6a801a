// StringDataConverter, and StringJsonConverter inside it: JSON text to Data, with the
// core library's parser and spill reader errors passed through as they were thrown.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ConverterTestSupport.hh"
#include "converters/StringDataConverter.hh"
#include "converters/StringJsonConverter.hh"

namespace VORN {
namespace {

using convertertest::Capture;
using convertertest::DataFromText;
using convertertest::DocumentOf;
using convertertest::DocumentOfText;
using convertertest::kMinimalSpillText;
using convertertest::kSampleSpillText;
using convertertest::Outcome;
using convertertest::Thrown;

TEST(StringDataConverterTest, TextGivesTheDataThatTheCoreLibraryReads) {
  for (const std::string& text : {kSampleSpillText, kMinimalSpillText}) {
    const std::string input = text;
    const std::unique_ptr<Data> data(StringDataConverter().convert(&input));
    ASSERT_NE(data, nullptr);
    ASSERT_NE(data->GetSpill(), nullptr);
    EXPECT_EQ(data->GetSpill()->GetRunNumber(), 7);
    EXPECT_EQ(DocumentOf(*data), DocumentOfText(text));
    EXPECT_EQ(input, text) << "the input was changed";

    const std::unique_ptr<Json::Value> tree(StringJsonConverter().convert(&input));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(*tree, JsonWrapper::StringToJson(text));
  }
}

struct FailingText {
  const char* label;
  std::string text;
  const char* location;  // where the core library throws for it
};

TEST(StringDataConverterTest, CoreLibraryErrorsPassThroughUnchanged) {
  const FailingText cases[] = {
      {"empty text", "", "JsonWrapper::StringToJson"},
      {"cut short", "{\"run_number\": 7,", "JsonWrapper::StringToJson"},
      {"text after the document", kMinimalSpillText + " {}", "JsonWrapper::StringToJson"},
      {"zero byte inside", std::string(kMinimalSpillText) + std::string("\0{}", 3),
       "JsonWrapper::StringToJson"},
      {"nested too deep", std::string(300, '[') + std::string(300, ']'),
       "JsonWrapper::StringToJson"},
      {"not an object", "[]", "JsonCppSpillConverter::_convert"},
      {"member missing", R"({"run_number": 7, "spill_number": 42})",
       "JsonCppSpillConverter::_convert"},
      // Fails deep inside, after the spill and its first event have been built.
      {"bad cut record",
       R"({"run_number": 7, "spill_number": 42, "daq_event_type": "physics_event",
           "recon_events": [{"event_number": 0, "cuts": []},
                            {"event_number": 1,
                             "cuts": [{"name": "TOF0", "description": "TOF0==1",
                                       "passed": true, "value": 1.0},
                                      {"name": "TOF1", "passed": true, "value": 1.0}]}]})",
       "JsonCppSpillConverter::_convert"},
  };
  for (const FailingText& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome from_core = Capture([&] { DataFromText(c.text); });
    ASSERT_EQ(from_core.kind, Thrown::framework_exception);
    EXPECT_EQ(from_core.location, c.location);

    const std::string input = c.text;
    EXPECT_EQ(Capture([&] { delete StringDataConverter().convert(&input); }), from_core);
    EXPECT_EQ(input, c.text) << "the input was changed";
    if (std::string(c.location) == "JsonWrapper::StringToJson") {
      EXPECT_EQ(Capture([&] { delete StringJsonConverter().convert(&input); }), from_core);
    }
  }
}

}  // namespace
}  // namespace VORN
