// The direct spill text writer and reader: DataToJsonText writes, without a JSON tree
// in between, exactly the text of the spill document that CppJsonSpillConverter
// builds; DataFromJsonText reads it back to an equal spill.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "SpillBuilders.hh"
#include "core/Converter/CppJsonSpillConverter.hh"
#include "core/Converter/JsonCppSpillConverter.hh"
#include "core/IO/SpillText.hh"
#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonWrapper.hh"

namespace VORN {
namespace coretest {
namespace {

// The reference for the direct writer: the document is built as a JSON tree first and then turned
// into text.
std::string TreeText(const Data& data) {
  return JsonWrapper::JsonToString(DocumentOf(data));
}

std::unique_ptr<Data> WithSpill(Spill* spill) {
  auto data = std::make_unique<Data>();
  data->SetSpill(spill);
  return data;
}

// Expected texts are not spelt out; the writer only has to agree with the tree for a full spill, a
// sparse one and one with odd values.
TEST(SpillTextTest, WritesTheTextOfTheSpillDocument) {
  std::unique_ptr<Data> sample = MakeSampleData();
  EXPECT_EQ(DataToJsonText(*sample), TreeText(*sample));

  // Parts absent, an empty event list, escapes and unusual numbers.
  auto* spill = new Spill();
  // A quote, a line break and a non-ASCII letter each test how the two writers spell characters in
  // a string.
  spill->SetDaqEventType("calibration \"run\"\n\u00e9");
  // An empty list is not the same as an absent one, and the text has to show which of the two it
  // was.
  spill->SetReconEvents(new ReconEventPArray());
  // Added against name order: JsonCpp keeps members sorted by name, so the direct writer must also
  // put "A module" ahead of "Z module".
  spill->AddError("Z module", "second");
  spill->AddError("A module", "first\ttab");
  std::unique_ptr<Data> sparse = WithSpill(spill);
  EXPECT_EQ(DataToJsonText(*sparse), TreeText(*sparse));

  auto* odd = new Spill();
  auto* event = new ReconEvent();
  auto* tof = new TOFEvent();
  // Negative zero, a very large number and NaN can be spelt in several ways, and JSON has no NaN
  // at all, so agreement with the tree is the measure here.
  tof->SpacePoints().TOF0SpacePoints().emplace_back(-0.0, 0, -1, -1);
  tof->SpacePoints().TOF1SpacePoints().emplace_back(1e300, 1, 2, 3);
  tof->SpacePoints().TOF2SpacePoints().emplace_back(std::nan(""), 2, 0, 0);
  event->SetTOFEvent(tof);
  // Infinity, a null record in the middle, and 1e-40f, which is below the smallest normal float of
  // about 1.2e-38 and so is held with reduced precision.
  event->SetCutsList(new ReconCutArray{
      new ReconCutDataBase("inf", "x", false, std::numeric_limits<float>::infinity()),
      nullptr,
      new ReconCutDataBase("tiny", "y", true, 1e-40f)});
  // The null event stands last, so the writer meets one after a real event.
  odd->SetReconEvents(new ReconEventPArray{event, nullptr});
  std::unique_ptr<Data> unusual = WithSpill(odd);
  EXPECT_EQ(DataToJsonText(*unusual), TreeText(*unusual));
}

// Equality is judged on the text: the spill read back must be written exactly as the first one
// was.
TEST(SpillTextTest, TextReadsBackToAnEqualSpill) {
  std::unique_ptr<Data> sample = MakeSampleData();
  const std::string text = DataToJsonText(*sample);
  std::unique_ptr<Data> again(DataFromJsonText(text));
  EXPECT_EQ(DataToJsonText(*again), text);
}

// A fresh Data holds no spill, and the writer must throw instead of producing an empty document.
TEST(SpillTextTest, DataWithoutSpillIsRefused) {
  Data empty;
  EXPECT_THROW(DataToJsonText(empty), Exceptions::Exception);
}

}  // namespace
}  // namespace coretest
}  // namespace VORN

namespace VORN {
namespace coretest {
namespace {

// The spill read through the JSON tree, as text, or the error that reading threw.
std::string ThroughTree(const std::string& text) {
  // A refusal is turned into a string as well, so one comparison covers both outcomes: the same
  // spill or the same message. Exceptions of other types are not caught and fail the test.
  try {
    const Json::Value doc = JsonWrapper::StringToJson(text);
    std::unique_ptr<Data> data(JsonCppSpillConverter().convert(&doc));
    return DataToJsonText(*data);
  } catch (const Exceptions::Exception& exc) {
    return std::string("error: ") + exc.what();
  }
}

// The counterpart of ThroughTree for the direct reader. Both must use the same "error: " prefix,
// or refusals would never compare equal.
std::string Direct(const std::string& text) {
  try {
    std::unique_ptr<Data> data(DataFromJsonText(text));
    return DataToJsonText(*data);
  } catch (const Exceptions::Exception& exc) {
    return std::string("error: ") + exc.what();
  }
}

// The parameters are plain pointers into the strings of kTexts, so those have to live as long as
// the tests do.
class SpillTextReaderTest : public ::testing::TestWithParam<const char*> {};

// No expected result is given here; the direct reader is right when it yields the same spill or
// the same refusal as the tree path.
TEST_P(SpillTextReaderTest, ReadsAsTheTreePathReads) {
  const std::string text = GetParam();
  EXPECT_EQ(Direct(text), ThroughTree(text));
}

// The three members that make a document readable on its own, so each text below can concentrate
// on what it adds.
const char* const kHead = R"("run_number": 1, "spill_number": 2, "daq_event_type": "physics_event")";

// `rest` must bring its own leading comma. It may also repeat a member of kHead: the last
// duplicate counts, so adding "run_number": 4294967296 replaces the 1.
std::string Doc(const std::string& rest) { return "{" + std::string(kHead) + rest + "}"; }

// In the third text event_number ends as 5, station 0.0 as 0 and slab_x 2e0 as 2. Further down,
// -2147483649 is one below the smallest 32-bit int, and 3e9 is whole but above the largest. The
// texts are passed on through c_str(), so none may contain a NUL byte.
const std::string kTexts[] = {
    Doc(""),
    Doc(R"(, "daq_data": {"trigger_count": 3}, "recon_events": [null, {"event_number": 4}])"),
    // Integral real numbers are integers; the last of duplicate members counts.
    Doc(R"(, "recon_events": [{"event_number": 4.0, "event_number": 5,
          "tof_event": {"tof0": [{"time": 7, "station": 0.0, "slab_x": 2e0}]}}])"),
    // Members of the wrong type, in the order the readers meet them.
    Doc(R"(, "recon_events": [{"event_number": 1.5}])"),
    Doc(R"(, "recon_events": [{"event_number": 1, "cuts": [{"name": "a", "description": "b",
          "passed": 1, "value": 0.5}]}])"),
    Doc(R"(, "recon_events": [{"event_number": 1, "scifi_event": {"tracks": [{"tracker": 0,
          "p_value": "high"}]}}])"),
    Doc(R"(, "errors": {"b": ["x"], "a": [1], "a": ["y"]})"),
    Doc(R"(, "errors": {"z": [2], "b": ["x"]})"),
    Doc(R"(, "run_number": 4294967296)"),
    Doc(R"(, "run_number": 18446744073709551615)"),
    Doc(R"(, "format_version": 2)"),
    // simdjson refuses these; the tree path decides.
    Doc(R"(, "recon_events": [{"event_number": 1, "tof_event": {"tof0": [{"time": NaN,
          "station": 0}]}}])"),
    Doc(R"(, "run_number": 123456789012345678901234567890)"),
    "[1, 2]",
    "{\"run_number\": 1",
    "",
    // Text that is not UTF-8, and escapes that make strings that are not: simdjson
    // refuses them all, the tree path decides, and each string the spill would hold is
    // refused by its path.
    "{\"run_number\": 1, \"spill_number\": 2, \"daq_event_type\": \"physics_\xe9vent\"}",
    Doc(", \"ignored\": \"caf\xe9\""),
    Doc(R"(, "recon_events": [{"event_number": 1, "cuts": [{"name": "\udc00",
          "description": "b", "passed": true, "value": 0.5}]}])"),
    Doc(", \"errors\": {\"M\xe9\": [\"x\"]}"),
    Doc(R"(, "errors": {"M": ["\udfff"]})"),
    Doc(", \"recon_events\": [{\"event_number\": 1, \"cuts\": [{\"name\": \"a\","
        " \"description\": \"\xc0\x80\", \"passed\": true, \"value\": 0.5}]}]"),
    // Whole numbers beyond int, read by simdjson and by the tree path.
    Doc(R"(, "run_number": -2147483649)"),
    Doc(R"(, "recon_events": [{"event_number": 3e9}])"),
};

// `message` is the part after the prefix that both error tests put in front.
struct RefusedText {
  std::string text;
  const char* message;
};

// Comparing the two readers would not notice a wrong message they share, so these messages are
// spelt out.
TEST(SpillTextReaderErrorsTest, TextThatIsNotUtf8AndIntegersOutOfRangeAreNamedByPath) {
  // Indexes count from zero: "ok" is item 0, so the bad string is errors.M[1]. The value
  // 18446744073709551615 still fits an unsigned 64-bit integer and is quoted digit by digit; the
  // 30-digit number does not fit and is quoted as a double, 1.2345678901234568e+29.
  const RefusedText cases[] = {
      {"{\"run_number\": 1, \"spill_number\": 2, \"daq_event_type\": \"caf\xe9\"}",
       "Bad spill document at daq_event_type: not valid UTF-8"},
      {Doc(R"(, "errors": {"M": ["ok", "\udc00"]})"),
       "Bad spill document at errors.M[1]: not valid UTF-8"},
      {Doc(R"(, "run_number": 4294967296)"),
       "Bad spill document at run_number: integer out of range: 4294967296 is not within "
       "-2147483648 to 2147483647"},
      {Doc(R"(, "spill_number": 18446744073709551615)"),
       "Bad spill document at spill_number: integer out of range: 18446744073709551615 is "
       "not within -2147483648 to 2147483647"},
      {Doc(R"(, "run_number": 123456789012345678901234567890)"),
       "Bad spill document at run_number: integer out of range: 1.2345678901234568e+29 is "
       "not within -2147483648 to 2147483647"},
  };
  for (const RefusedText& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Direct(c.text), std::string("error: JsonCppSpillConverter::_convert: ") + c.message);
  }
}

// Which problem is named depends on a fixed order of checks, not on the order of the text. The
// direct reader has to keep to the same order as the tree path.
TEST(SpillTextReaderErrorsTest, ADocumentWithSeveralProblemsIsRefusedForTheSameOne) {
  // Leaves the event object and the array open, so each case that uses it must close them with
  // "}]".
  const std::string event = R"(, "recon_events": [{"event_number": 1, )";
  // For example, slab_y is named although slab_x stands before it and station is missing too. In
  // the last case scifi_event comes first in the text, yet the tof_event problem is reported.
  const RefusedText cases[] = {
      {R"({"run_number": 1})", "Bad spill document at spill_number: required member is missing"},
      {Doc(R"(, "format_version": 2, "run_number": "x")"),
       "Bad spill document at format_version: version 2 is not supported; this build reads "
       "versions 1 to 1"},
      {Doc(event + R"("tof_event": {"tof0": [{}]}}])"),
       "Bad spill document at recon_events[0].tof_event.tof0[0].station: required member is "
       "missing"},
      {Doc(event + R"("tof_event": {"tof0": [{"slab_x": "a", "slab_y": "b"}]}}])"),
       "Bad spill document at recon_events[0].tof_event.tof0[0].slab_y: expected integer, "
       "found string"},
      {Doc(event + R"("scifi_event": {"tracks": [{"tracker": 0, "p_value": 1, "points": [
          {"momentum": {"x": 1}, "position": {}}]}]}}])"),
       "Bad spill document at recon_events[0].scifi_event.tracks[0].points[0].momentum.z: "
       "required member is missing"},
      {Doc(event + R"("cuts": [{"passed": true, "name": "a"}]}])"),
       "Bad spill document at recon_events[0].cuts[0].value: required member is missing"},
      {Doc(event + R"("scifi_event": {"tracks": [{}]}, "tof_event": {"tof0": [{}]},
          "cuts": [{}]}])"),
       "Bad spill document at recon_events[0].tof_event.tof0[0].station: required member is "
       "missing"},
  };
  for (const RefusedText& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string expected = std::string("error: JsonCppSpillConverter::_convert: ") + c.message;
    // Both readers are held to the same literal, so a shared change of order would show up as
    // well.
    EXPECT_EQ(Direct(c.text), expected);
    EXPECT_EQ(ThroughTree(c.text), expected);
  }
}

// The tests are named by index because GoogleTest names allow only letters, digits and
// underscores, which rules out the texts themselves.
INSTANTIATE_TEST_SUITE_P(Texts, SpillTextReaderTest, ::testing::ValuesIn(
    [] {
      static std::vector<const char*> pointers;
      // The pointers borrow from kTexts, which is defined above at namespace scope and so is built
      // earlier and outlives the tests.
      for (const std::string& text : kTexts) pointers.push_back(text.c_str());
      return pointers;
    }()),
    [](const auto& info) { return "text" + std::to_string(info.index); });


TEST(SpillTextSkippedMembersTest, MembersTheModelCannotHoldAreNotedByPathOnlyWhenAsked) {
  // Holds five members without a place in the spill: comment once, calorimeter_event in two events
  // and quality in two space points. They share three distinct paths.
  const std::string text = Doc(R"(, "comment": "beam test", "recon_events": [
      {"event_number": 1, "calorimeter_event": {"energy": 3.5},
       "tof_event": {"tof0": [{"time": 7, "station": 0, "slab_x": 2, "quality": 1},
                              {"time": 8, "station": 0, "slab_x": 3, "quality": 0}]}},
      null,
      {"event_number": 2, "calorimeter_event": {}}])");
  // Read without a collector first, as the baseline for the noted read.
  const std::string unnoted = Direct(text);
  SkippedMembers skipped;
  {
    // Noting is on only while this object lives, hence the inner block.
    const NotingSkippedMembers noting(skipped);
    EXPECT_EQ(Direct(text), unnoted);
  }
  EXPECT_EQ(skipped.count, 5);
  // Indexes are dropped to [], which merges repeats, and the energy inside the skipped
  // calorimeter_event is not noted separately.
  EXPECT_EQ(skipped.paths, (std::vector<std::string>{
                               "comment", "recon_events[].calorimeter_event",
                               "recon_events[].tof_event.tof0[].quality"}));
  EXPECT_FALSE(skipped.more_paths);

  // Nothing is noted once the collector is gone, nor of a document that is refused.
  Direct(text);
  // Still 5 and not 10 after another read of the same text.
  EXPECT_EQ(skipped.count, 5);
  SkippedMembers of_refused;
  {
    // Both texts hold an unheld member ahead of a value of the wrong type, so notes must not
    // survive the refusal, whether it arrives as an exception or as the null from
    // TryDataFromJsonText.
    const NotingSkippedMembers noting(of_refused);
    EXPECT_EQ(Direct(Doc(R"(, "comment": 1, "recon_events": [{"event_number": "x"}])"))
                  .rfind("error: ", 0),
              0u);
    std::unique_ptr<Data> none(TryDataFromJsonText(Doc(R"(, "note": 1, "run_number": "x")")));
    EXPECT_EQ(none, nullptr);
  }
  EXPECT_EQ(of_refused.count, 0);
  EXPECT_TRUE(of_refused.paths.empty());
}

TEST(SpillTextSkippedMembersTest, DistinctPathsAreCappedAndMergedInOrder) {
  SkippedMembers first;
  // Adds one name more than fits and then the first name again. With a cap of 3 the names would be
  // 0, 1, 2, 3, 0: five additions, three stored paths and one left out.
  for (std::size_t i = 0; i < SkippedMembers::kMaxPaths + 2; ++i) {
    first.Add("member" + std::to_string(i % (SkippedMembers::kMaxPaths + 1)));
  }
  EXPECT_EQ(first.count, static_cast<std::int64_t>(SkippedMembers::kMaxPaths + 2));
  // Asserted, not just expected, because front() on the next line needs a non-empty list.
  ASSERT_EQ(first.paths.size(), SkippedMembers::kMaxPaths);
  EXPECT_EQ(first.paths.front(), "member0");
  EXPECT_TRUE(first.more_paths);

  SkippedMembers earlier, later;
  earlier.Add("b");
  later.Add("a");
  later.Add("b");
  later.Add("c");
  // The counts add up to 1 + 3 = 4. "b" is already known, so only "a" and "c" are appended behind
  // it; the result keeps the order of arrival and is not sorted.
  earlier.Merge(later);
  EXPECT_EQ(earlier.count, 4);
  EXPECT_EQ(earlier.paths, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_FALSE(earlier.more_paths);
}

}  // namespace
}  // namespace coretest
}  // namespace VORN
