/*
 * Tests the time-of-flight cuts, which need exactly one space point at each station and a time
 * difference, TOF1 minus TOF0, inside a configured window. Each event with a TOF event gets three
 * records in fixed order, even when a count fails. Bounds are stored as floats while the
 * difference is compared as a double, and several cases probe the gap between the two.
 */
#include "selection/ReconTOFCuts.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "EventBuilders.hh"
#include "core/Utils/JsonWrapper.hh"

namespace VORN {
namespace {

using test::ExpectSameFloat;
using test::FindCut;
using test::MakeEvent;
using test::MakeTOFEvent;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Json::Value Section(const std::string& text) {
  return text.empty() ? Json::Value() : JsonWrapper::StringToJson(text);
}

// The value is a float because that is how a record holds it; the judgement itself is made before
// this rounding.
struct Verdict {
  bool passed;
  float value;
};

// The count records carry the number of space points as their value. The time difference carries 0
// when either count is not one, as no difference is formed.
struct TOFCase {
  const char* label;
  const char* section;  // empty: no TOF_cuts section
  std::vector<double> tof0_times;
  std::vector<double> tof1_times;
  Verdict tof0;
  Verdict tof1;
  Verdict dt;
};

const char* const kWindow = R"({"dt_min": 27.3, "dt_max": 32.3})";
const double kStoredMin = static_cast<double>(27.3f);
const double kStoredMax = static_cast<double>(32.3f);

// Both bounds are inclusive. A difference of 32.3 exceeds the stored upper bound and fails,
// although its recorded value rounds to that very bound; 27.3 passes for the same reason at the
// lower end. With default bounds, 1e39 exceeds the largest float, so it fails and is recorded as
// infinity, and NaN fails because no comparison with it holds.
const TOFCase kCases[] = {
    {"defaults, dt 31.4", "", {0.}, {31.4}, {true, 1.f}, {true, 1.f}, {true, 31.4f}},
    {"defaults, negative dt", "", {10.}, {-5.}, {true, 1.f}, {true, 1.f}, {true, -15.f}},
    {"defaults, dt beyond float", "", {0.}, {1e39}, {true, 1.f}, {true, 1.f},
     {false, static_cast<float>(kInf)}},
    {"defaults, dt at the largest float", "", {0.}, {3.4028234663852886e38}, {true, 1.f},
     {true, 1.f}, {true, std::numeric_limits<float>::max()}},
    {"defaults, NaN dt", "", {0.}, {kNaN}, {true, 1.f}, {true, 1.f},
     {false, static_cast<float>(kNaN)}},
    {"no TOF0 point", "", {}, {31.4}, {false, 0.f}, {true, 1.f}, {false, 0.f}},
    {"two TOF0 points", "", {0., 1.}, {31.4}, {false, 2.f}, {true, 1.f}, {false, 0.f}},
    {"two TOF1 points", "", {0.}, {31.4, 32.}, {true, 1.f}, {false, 2.f}, {false, 0.f}},
    {"no points", "", {}, {}, {false, 0.f}, {false, 0.f}, {false, 0.f}},
    {"only dt_max: negative dt fails", R"({"dt_max": 40})", {1.}, {0.}, {true, 1.f},
     {true, 1.f}, {false, -1.f}},
    {"only dt_max: dt 0 passes", R"({"dt_max": 40})", {5.}, {5.}, {true, 1.f}, {true, 1.f},
     {true, 0.f}},
    {"at the stored lower bound", kWindow, {0.}, {kStoredMin}, {true, 1.f}, {true, 1.f},
     {true, 27.3f}},
    {"just below the stored lower bound", kWindow, {0.}, {std::nextafter(kStoredMin, 0.)},
     {true, 1.f}, {true, 1.f}, {false, static_cast<float>(std::nextafter(kStoredMin, 0.))}},
    {"at the decimal lower bound, above the stored one", kWindow, {0.}, {27.3}, {true, 1.f},
     {true, 1.f}, {true, 27.3f}},
    {"at the stored upper bound", kWindow, {0.}, {kStoredMax}, {true, 1.f}, {true, 1.f},
     {true, 32.3f}},
    {"at the decimal upper bound, above the stored one", kWindow, {0.}, {32.3}, {true, 1.f},
     {true, 1.f}, {false, 32.3f}},
};

TEST(ReconTOFCutsTest, JudgesCountsAndTimeDifference) {
  // The bounds as written lie above the floats that store them.
  ASSERT_LT(kStoredMin, 27.3);
  // The cases at the decimal bounds rest on this; if a bound rounded upwards, their expected
  // verdicts would be reversed.
  ASSERT_LT(kStoredMax, 32.3);
  for (const TOFCase& c : kCases) {
    SCOPED_TRACE(c.label);
    ReconTOFCuts cuts(Section(c.section));
    auto event = MakeEvent(MakeTOFEvent(c.tof0_times, c.tof1_times), nullptr);
    cuts.DoCuts(event.get());
    // The extra parentheses keep the macro from splitting the braced list at its commas. The
    // assertion also guards the three indexed reads below.
    ASSERT_EQ(test::CutNames(*event), (std::vector<std::string>{"TOF0", "TOF1", "TOFDT"}));
    const ReconCutArray& results = *event->GetCutsList();
    const Verdict expected[] = {c.tof0, c.tof1, c.dt};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(results[i]->GetCutName());
      EXPECT_EQ(results[i]->GetCutPassed(), expected[i].passed);
      // Plain equality would reject the NaN case, since NaN differs from itself.
      ExpectSameFloat(results[i]->GetCutValue(), expected[i].value);
    }
  }
}

TEST(ReconTOFCutsTest, DescribesTheWindowAsStored) {
  struct DescriptionCase {
    const char* section;
    const char* dt_description;
  };
  // The descriptions show the stored bounds with six significant digits, so 99.99999 reads as 100.
  // When only dt_max is given the lower bound is 0, not the lowest float used when the section is
  // absent.
  const DescriptionCase cases[] = {
      {"", "TOFDT>=-3.40282e+38 && TOFDT <=3.40282e+38"},
      {R"({"dt_min": 27, "dt_max": 32.5})", "TOFDT>=27 && TOFDT <=32.5"},
      {R"({"dt_max": 40})", "TOFDT>=0 && TOFDT <=40"},
      {R"({"dt_min": 27.3, "dt_max": 1234567})", "TOFDT>=27.3 && TOFDT <=1.23457e+06"},
      {R"({"dt_min": 0.00001, "dt_max": 99.99999})", "TOFDT>=1e-05 && TOFDT <=100"},
  };
  for (const DescriptionCase& c : cases) {
    SCOPED_TRACE(c.section);
    ReconTOFCuts cuts(Section(c.section));
    // Two events: one whose window is tested, one whose is not.
    for (auto* tof : {MakeTOFEvent({0.}, {30.}), MakeTOFEvent({}, {})}) {
      auto event = MakeEvent(tof, nullptr);
      cuts.DoCuts(event.get());
      EXPECT_EQ(FindCut(*event, "TOF0")->GetCutDescription(), "TOF0SpacePoints==1");
      EXPECT_EQ(FindCut(*event, "TOF1")->GetCutDescription(), "TOF1SpacePoints==1");
      EXPECT_EQ(FindCut(*event, "TOFDT")->GetCutDescription(), c.dt_description);
    }
  }
}

// An absent TOF event differs from one without points: the first gets no record at all, the second
// three failed ones.
TEST(ReconTOFCutsTest, EventWithoutTOFEventGetsNoResult) {
  ReconTOFCuts cuts{Json::Value()};
  auto event = MakeEvent(nullptr, nullptr);
  cuts.DoCuts(event.get());
  EXPECT_TRUE(event->GetCutsList()->empty());
}

// The JSON library's own exception passes through unwrapped, so a caller that catches only
// Exceptions::Exception would not see it.
TEST(ReconTOFCutsTest, NonNumericBoundLeavesTheConstructor) {
  EXPECT_THROW(ReconTOFCuts(Section(R"({"dt_min": "early", "dt_max": 30})")), Json::Exception);
}

}  // namespace
}  // namespace VORN
