// StringDataConverter, and StringJsonConverter inside it: JSON text to Data, with the
// core library's parser and spill reader errors passed through as they were thrown.
// The converter reads straight from the text where the direct reader takes it; what
// that reader refuses goes through the tree, which gives what it always gave.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ConverterTestSupport.hh"
#include "converters/StringDataConverter.hh"
#include "converters/StringJsonConverter.hh"
#include "core/IO/SpillText.hh"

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
  // Each text is read by both converters: the Data must match a separate parse of the same text,
  // and the tree must equal the parser's own.
  for (const std::string& text : {kSampleSpillText, kMinimalSpillText}) {
    // The converters get a pointer to this copy, so comparing it with the untouched text
    // afterwards shows whether converting wrote to its input.
    const std::string input = text;
    // convert returns a raw pointer that the caller must delete, so it goes straight into a
    // unique_ptr.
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

// For each text the core library's own road runs first, and its outcome is the reference. The
// converter must then give an equal outcome, so neither kind nor location may change on the way
// out.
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
    // Without this check, a text that both roads accepted would give two equal outcomes, and the
    // comparison below would pass without testing an error.
    ASSERT_EQ(from_core.kind, Thrown::framework_exception);
    EXPECT_EQ(from_core.location, c.location);

    const std::string input = c.text;
    // The delete frees the Data should convert return instead of throwing. When it throws, there
    // is nothing to free.
    EXPECT_EQ(Capture([&] { delete StringDataConverter().convert(&input); }), from_core);
    EXPECT_EQ(input, c.text) << "the input was changed";
    // StringJsonConverter only parses, so it can share just the parser's errors. A text such as
    // "[]" is valid JSON and fails later, in the spill converter, which this converter does not
    // run.
    if (std::string(c.location) == "JsonWrapper::StringToJson") {
      EXPECT_EQ(Capture([&] { delete StringJsonConverter().convert(&input); }), from_core);
    }
  }
}

// What one road from text to Data gave: the text of the spill, or what it threw.
struct Reading {
  // When the reading throws, spill_text stays empty and the outcome alone tells the roads apart.
  Outcome outcome;
  std::string spill_text;

  // Both fields count: two failures are equal when their outcomes are, and two successes only when
  // the spills also write the same text.
  bool operator==(const Reading& other) const {
    return outcome == other.outcome && spill_text == other.spill_text;
  }
};

// GoogleTest uses this operator to print both readings when an EXPECT_EQ fails.
std::ostream& operator<<(std::ostream& out, const Reading& reading) {
  return out << reading.outcome << " spill=" << reading.spill_text;
}

// Runs one road and records its result. Read must return a raw Data pointer that the caller owns,
// which lets both roads share this code.
template <typename Read>
Reading ReadingOf(Read read) {
  Reading reading;
  // Reading and writing back both happen inside Capture, so an exception from either ends up in
  // the outcome. The unique_ptr frees the Data in both cases.
  reading.outcome = Capture([&] {
    const std::unique_ptr<Data> data(read());
    reading.spill_text = DataToJsonText(*data);
  });
  return reading;
}

// The road through the tree: the parser, then the spill reader over the tree.
Reading ThroughTheTree(const std::string& text) {
  // release gives up the unique_ptr's ownership, and ReadingOf takes it over at once. This gives
  // the road the same raw pointer result as convert has.
  return ReadingOf([&] { return DataFromText(text).release(); });
}

// The converter chooses between direct reader and tree by itself, so this road covers whichever of
// the two the text leads to.
Reading ThroughTheConverter(const std::string& text) {
  return ReadingOf([&] { return StringDataConverter().convert(&text); });
}

// Nested(3) gives "[[[]]]", that is, arrays three levels deep with nothing inside.
std::string Nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Puts one more member, given as JSON text with its name and no comma, behind the three members at
// the start. The rest of the document stays the same, so the added member decides how the text is
// read.
std::string WithMember(const std::string& member) {
  return R"({"run_number": 7, "spill_number": 42, "daq_event_type": "physics_event", )" +
         member + "}";
}

// Unlike FailingText this holds no expected location, since the road through the tree supplies the
// expected result while the test runs.
struct TextCase {
  const char* label;
  std::string text;
};

// The document object adds one level to what Nested gives. With kMaxDepth - 2 arrays the text is
// kMaxDepth - 1 deep, and with kMaxDepth + 1 arrays it is kMaxDepth + 2 deep.
TEST(StringDataConverterTest, WhatTheDirectReaderRefusesTheTreeDecides) {
  // Texts the direct reader does not take, good spills among them: each gives the
  // spill or the error that the road through the tree gives.
  const TextCase cases[] = {
      {"the sample spill, with an infinite cut value", kSampleSpillText},
      {"NaN for a time", WithMember(R"("recon_events": [{"event_number": 0, "tof_event":
           {"tof0": [{"time": NaN, "station": 0}], "tof1": [], "tof2": []}}])")},
      {"-Infinity for a p-value", WithMember(R"("recon_events": [{"event_number": 0,
           "scifi_event": {"tracks": [{"tracker": 0, "p_value": -Infinity, "points": []}],
                           "pr_tracks": []}}])")},
      {"a number beyond double in a member no record has", WithMember(R"("note": 1e400)")},
      {"an integer beyond 64 bits in a member no record has",
       WithMember(R"("note": 123456789012345678901234567890)")},
      {"an integer beyond 64 bits for the run number",
       R"({"run_number": 123456789012345678901, "spill_number": 42, "daq_event_type": "x"})"},
      {"nesting the parser takes and the direct reader does not",
       WithMember(R"("note": )" + Nested(JsonWrapper::kMaxDepth - 2))},
      {"nesting neither takes", WithMember(R"("note": )" + Nested(JsonWrapper::kMaxDepth + 1))},
      {"an escaped lone surrogate", WithMember(R"("errors": {"M": ["\udc00"]})")},
      {"a byte that is not UTF-8", WithMember("\"errors\": {\"M\": [\"\xe9\"]}")},
      {"a member missing", R"({"run_number": 7, "daq_event_type": "physics_event"})"},
      {"a member of the wrong type", WithMember(R"("daq_data": {"trigger_count": "4"})")},
      {"a whole real beyond int", WithMember(R"("recon_events": [{"event_number": -1e10}])")},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A null result means that the direct reader refused the text. If it started to take one of
    // these, the next comparison would no longer exercise the fallback. The unique_ptr frees a
    // Data returned against expectation.
    EXPECT_EQ(std::unique_ptr<Data>(TryDataFromJsonText(c.text)), nullptr);
    EXPECT_EQ(ThroughTheConverter(c.text), ThroughTheTree(c.text));
  }
}

// No expected spill is written out here: the tree's reading is the measure, for the direct reader
// on its own and then for the whole converter.
TEST(StringDataConverterTest, WhatTheDirectReaderTakesIsTheSpillOfTheTree) {
  const TextCase cases[] = {
      {"the minimal spill", kMinimalSpillText},
      {"duplicate members, the last kept",
       R"({"run_number": 1, "spill_number": 42, "run_number": 7, "daq_event_type": "a",
           "errors": {"M": ["first"], "A": ["x"], "M": ["second"]}, "daq_event_type": "b"})"},
      {"whole reals for integers and the sign of zero",
       WithMember(R"("recon_events": [{"event_number": 3.0, "tof_event": {"tof0":
           [{"time": -0.0, "station": 0.0, "slab_x": -1e0}], "tof1": [], "tof2": []}}])")},
      {"escapes and text outside ASCII",
       WithMember(R"("errors": {"\u00dcberwachung": ["tab\t\u0000nul", "\ud835\udf0f"]})")},
      {"members no record has", WithMember(R"("note": {"deep": [[[1, 2.5, null, true]]]})")},
      {"nulls for the optional parts",
       WithMember(R"("daq_data": null, "errors": null, "recon_events": [null, {
           "event_number": 1, "tof_event": null, "scifi_event": null, "cuts": null}])")},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::unique_ptr<Data> direct(TryDataFromJsonText(c.text));
    // This proves that the direct reader itself took the text. Comparing the converter alone could
    // not show that, because a fallback to the tree gives the same spill.
    ASSERT_NE(direct, nullptr);
    const Reading through_the_tree = ThroughTheTree(c.text);
    // If the tree road threw, its spill_text is empty and cannot match the JSON text of a Data, so
    // this line also catches a text that only the direct reader accepts.
    EXPECT_EQ(DataToJsonText(*direct), through_the_tree.spill_text);
    EXPECT_EQ(ThroughTheConverter(c.text), through_the_tree);
  }
}

}  // namespace
}  // namespace VORN

