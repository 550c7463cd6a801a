/*
 * Checks which JSON documents the spill converter refuses, what its errors say, and what it
 * accepts. Most refusals start from the sample document with one change, so the error can only
 * come from that change. Resolve finds the place to change from the same path that the message
 * must name, which ties the test table to the converter's own way of writing paths.
 */
#include "core/Converter/JsonCppSpillConverter.hh"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "SpillBuilders.hh"
#include "core/Utils/Exceptions.hh"

namespace VORN {
namespace {

using ::testing::HasSubstr;

// The member of `doc` at a path written as the converter writes it in its messages,
// "recon_events[3].tof_event.tof0[0].time", or null when there is none. `parent` is
// set to the container that holds it and `last` to the final key (empty for an index).
Json::Value* Resolve(Json::Value& doc, const std::string& path, Json::Value** parent,
                     std::string* last) {
  // For "recon_events[3].tof_event" the first step reads up to index 12 and takes the member, the
  // second takes element 3 and moves to index 15, and the third skips the dot and reads the rest.
  Json::Value* node = &doc;
  std::size_t at = 0;
  while (at < path.size()) {
    *parent = node;
    // Cleared at every step, so that after an index no key from an earlier step is left behind.
    last->clear();
    if (path[at] == '[') {
      // stoul stops at the first character that is not a digit, so the closing bracket and the
      // rest of the path do no harm.
      const auto index = static_cast<Json::ArrayIndex>(std::stoul(path.substr(at + 1)));
      // The check has to come before the access, because operator[] on a Json::Value that is not
      // const would add the missing element instead of failing.
      if (!node->isArray() || index >= node->size()) return nullptr;
      node = &(*node)[index];
      at = path.find(']', at) + 1;
    } else {
      if (path[at] == '.') ++at;
      const std::size_t end = path.find_first_of(".[", at);
      *last = path.substr(at, end - at);
      // As with arrays, reading an absent key would insert it as null, and the test would then
      // change a member that the sample does not have.
      if (!node->isObject() || !node->isMember(*last)) return nullptr;
      node = &(*node)[*last];
      // Without another dot or bracket the key was the last one, and setting at to the path's
      // length ends the loop.
      at = end == std::string::npos ? path.size() : end;
    }
  }
  return node;
}

// Builds a new document on each call, so a test may change its own without affecting another case.
Json::Value SampleDocument() { return coretest::DocumentOf(*coretest::MakeSampleData()); }

struct BadMember {
  const char* path;
  std::optional<Json::Value> replacement;  // nullopt: the member is removed
  const char* problem;
};

// Each case changes one member and expects its path and problem in the message. A whole real such
// as 4e9 counts as an integer and fails on its range, while 2.5 and infinity are refused as
// numbers that are not integers.
TEST(JsonCppSpillConverterTest, BadMembersAreNamedByTheirPath) {
  const BadMember cases[] = {
      {"run_number", std::nullopt, "required member is missing"},
      {"spill_number", Json::Value("42"), "expected integer, found string"},
      {"daq_event_type", Json::Value(1), "expected string, found integer"},
      {"format_version", Json::Value("1"), "expected integer, found string"},
      {"daq_data", Json::Value(4), "expected object, found integer"},
      {"daq_data.trigger_count", Json::Value(true), "expected integer, found boolean"},
      {"recon_events", Json::Value(Json::objectValue), "expected array, found object"},
      {"recon_events[1]", Json::Value("event"), "expected object, found string"},
      {"recon_events[2].event_number", Json::Value(2.5), "expected integer, found number"},
      {"recon_events[3].tof_event.tof0[0].time", Json::Value("10"),
       "expected number, found string"},
      {"recon_events[3].tof_event.tof1[0].station", std::nullopt,
       "required member is missing"},
      {"recon_events[0].tof_event", Json::Value(Json::arrayValue),
       "expected object, found array"},
      {"recon_events[0].tof_event.tof2", Json::Value(2), "expected array, found integer"},
      {"recon_events[0].scifi_event.tracks[0].p_value", std::nullopt,
       "required member is missing"},
      {"recon_events[0].scifi_event.tracks[0].points[1].momentum.z", Json::Value(),
       "expected number, found null"},
      {"recon_events[0].scifi_event.tracks[0].points[0].position", Json::Value(1.),
       "expected object, found number"},
      {"recon_events[3].scifi_event.pr_tracks[0].space_points[4]", Json::Value(5),
       "expected object, found integer"},
      {"recon_events[3].scifi_event.pr_tracks[0].tracker", Json::Value(0.5),
       "expected integer, found number"},
      {"recon_events[0].cuts", Json::Value(Json::objectValue), "expected array, found object"},
      {"recon_events[0].cuts[0].name", std::nullopt, "required member is missing"},
      {"recon_events[0].cuts[1].passed", Json::Value(1), "expected boolean, found integer"},
      {"recon_events[0].cuts[2].value", Json::Value("Infinity"),
       "expected number, found string"},
      {"errors.MapCppReconCuts", Json::Value("oops"), "expected array, found string"},
      {"errors.MapCppReconCuts[0]", Json::Value(3), "expected string, found integer"},
      // Integers beyond int, written as integers or as whole real numbers.
      {"run_number", Json::Value(Json::Int64(3000000000)),
       "integer out of range: 3000000000 is not within -2147483648 to 2147483647"},
      {"spill_number", Json::Value(Json::Int64(-2147483649)),
       "integer out of range: -2147483649 is not within -2147483648 to 2147483647"},
      {"daq_data.trigger_count", Json::Value(Json::UInt64(18446744073709551615u)),
       "integer out of range: 18446744073709551615 is not within"},
      {"recon_events[2].event_number", Json::Value(4e9),
       "integer out of range: 4000000000 is not within"},
      {"recon_events[3].tof_event.tof1[0].station", Json::Value(1e300),
       "integer out of range: 1e+300 is not within"},
      {"format_version", Json::Value(std::numeric_limits<double>::infinity()),
       "expected integer, found number"},
      // Strings that are not UTF-8: Latin-1 bytes, and the bytes that JsonCpp makes of
      // an escaped lone surrogate.
      {"daq_event_type", Json::Value("physics_\xe9vent"), "not valid UTF-8"},
      {"recon_events[0].cuts[1].name", Json::Value("\xed\xb0\x80"), "not valid UTF-8"},
      {"recon_events[0].cuts[2].description", Json::Value("TOFDT\xff"), "not valid UTF-8"},
      {"errors.MapCppReconCuts[0]", Json::Value("caf\xe9"), "not valid UTF-8"},
  };
  for (const BadMember& c : cases) {
    SCOPED_TRACE(c.path);
    Json::Value doc = SampleDocument();
    Json::Value* parent = nullptr;
    std::string last;
    Json::Value* member = Resolve(doc, c.path, &parent, &last);
    // A mistyped path must fail here, or the case would run on an unchanged document.
    ASSERT_NE(member, nullptr) << "the sample document has no such member";
    if (c.replacement) {
      *member = *c.replacement;
    } else {
      // Only a named member can be removed. A path that ends in an index leaves last empty, and
      // such a case needs a replacement.
      ASSERT_FALSE(last.empty());
      parent->removeMember(last);
    }
    try {
      // The delete frees the Data if the document is accepted against expectation, before the
      // failure is reported.
      delete JsonCppSpillConverter().convert(&doc);
      ADD_FAILURE() << "accepted";
    } catch (const Exceptions::Exception& exc) {
      EXPECT_EQ(exc.GetLocation(), "JsonCppSpillConverter::_convert");
      // For the first case this looks for " at run_number: required member is missing". Being a
      // substring match, it lets a case give only the start of a long problem, as some of the
      // range cases do.
      EXPECT_THAT(exc.what(), HasSubstr(std::string(" at ") + c.path + ": " + c.problem));
    }
  }
}

TEST(JsonCppSpillConverterTest, ErrorSourceThatIsNotUtf8IsRefusedWithoutQuotingIt) {
  Json::Value doc = SampleDocument();
  // The value is an empty array, which is a valid list of errors, so the name is the only thing
  // wrong with this member.
  doc["errors"]["Map\xe9"] = Json::Value(Json::arrayValue);
  try {
    delete JsonCppSpillConverter().convert(&doc);
    ADD_FAILURE() << "accepted";
  } catch (const Exceptions::Exception& exc) {
    // The whole message is compared, which shows that the path stops at errors and that the bad
    // bytes of the name are not repeated in it.
    EXPECT_EQ(exc.GetMessage(), "Bad spill document at errors: a member name is not valid UTF-8");
  }
}

// The top level has no path of its own, so these cases check only that null, an array and a string
// are refused with the framework's exception.
TEST(JsonCppSpillConverterTest, DocumentThatIsNoObjectIsRefused) {
  const Json::Value documents[] = {Json::Value(), Json::Value(Json::arrayValue),
                                   Json::Value("spill")};
  for (const Json::Value& doc : documents) {
    SCOPED_TRACE(doc.toStyledString());
    EXPECT_THROW(delete JsonCppSpillConverter().convert(&doc), Exceptions::Exception);
  }
}

TEST(JsonCppSpillConverterTest, IntegralNumbersAreReadAsRealNumbers) {
  Json::Value doc = SampleDocument();
  // These are stored as JSON integers, while time and value are real numbers in the records. The
  // reader must convert them and not refuse them for their type.
  doc["recon_events"][0]["tof_event"]["tof0"][0]["time"] = 12;
  doc["recon_events"][0]["cuts"][1]["value"] = 3;
  const std::unique_ptr<Data> read(JsonCppSpillConverter().convert(&doc));
  const ReconEvent& event = *(*read->GetSpill()->GetReconEvents())[0];
  EXPECT_EQ(event.GetTOFEvent()->SpacePoints().TOF0SpacePoints()[0].GetTime(), 12.);
  EXPECT_EQ((*event.GetCutsList())[1]->GetCutValue(), 3.f);
}

struct VersionCase {
  std::optional<int> version;  // nullopt: no format_version member
  const char* problem;         // null when the document is read
};

// The versions 0, 2 and -1 are of the right type and within range, so they get past those checks
// and are refused for their value.
TEST(JsonCppSpillConverterTest, FormatVersionOneOrAbsentIsReadOthersAreRefused) {
  const VersionCase cases[] = {
      {std::nullopt, nullptr},
      {1, nullptr},
      {2, "at format_version: version 2 is not supported"},
      {0, "at format_version: version 0 is not supported"},
      {-1, "at format_version: version -1 is not supported"},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.version ? std::to_string(*c.version) : "absent");
    Json::Value doc = SampleDocument();
    if (c.version) {
      doc["format_version"] = *c.version;
    } else {
      doc.removeMember("format_version");
    }
    if (c.problem == nullptr) {
      const std::unique_ptr<Data> read(JsonCppSpillConverter().convert(&doc));
      // The comparison is with the full sample even when the version was removed: the document
      // written from the Data has a format_version again, so both accepted cases give the same
      // result.
      EXPECT_EQ(coretest::DocumentOf(*read), SampleDocument());
      continue;
    }
    try {
      // For a refused version only part of the message is checked, the part that names the member
      // and the version found.
      delete JsonCppSpillConverter().convert(&doc);
      ADD_FAILURE() << "accepted";
    } catch (const Exceptions::Exception& exc) {
      EXPECT_THAT(exc.what(), HasSubstr(c.problem));
    }
  }
}

}  // namespace
}  // namespace VORN
