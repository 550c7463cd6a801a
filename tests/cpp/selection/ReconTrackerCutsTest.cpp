/*
 * Runs the tracker cuts on small hand-built events and checks the verdict, value and description
 * of the records they leave. A test joins optional TOF and SciFi parts into an event, passes it to
 * DoCuts, which appends to the event's cut list, and then looks records up by name. Tables of
 * cases cover the windows and the time-of-flight arithmetic under the default thresholds; later
 * tests load thresholds from JSON, copy and assign the cuts, and run them beside the TOF cuts.
 * Values are compared as exact floats, so moving a narrowing from double to float can break a
 * case.
 */
#include "selection/ReconTrackerCuts.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "EventBuilders.hh"
#include "core/Utils/JsonWrapper.hh"
#include "selection/ReconTOFCuts.hh"

namespace VORN {
namespace {

using test::ExpectSameFloat;
using test::FindCut;
using test::MakeEvent;
using test::MakePRTrack;
using test::MakeSciFiEvent;
using test::MakeTOFEvent;
using test::MakeTrack;
using test::MakeTrackPoint;
using test::ReferencePoint;

// A legitimate cut value here: beta*gamma is infinite when beta is exactly 1, and the mass is
// infinite when beta*gamma is 0.
constexpr float kInf = std::numeric_limits<float>::infinity();

// One record to look up by name. Verdict and value are stated separately because neither implies
// the other: a value of 0 can lie in a window [0, 0] and still have to fail.
struct Expected {
  const char* name;
  bool passed;
  float value;
};

// Checks only the records listed, so a case can name just the cuts it is about; extra records on
// the event go unnoticed. Callers that care about the number of records compare the list size
// themselves.
void ExpectResults(const ReconEvent& event, const std::vector<Expected>& expected) {
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const ReconCutDataBase* cut = FindCut(event, e.name);
    // A missing record ends this helper before the pointer is used, but the calling test carries
    // on after the call.
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->GetCutPassed(), e.passed);
    // Plain equality would not do: the NaN p-value case expects NaN, which compares unequal even
    // to itself.
    ExpectSameFloat(cut->GetCutValue(), e.value);
  }
}

// Builds the description expected of a closed window. %g keeps six significant digits, so
// 1.37234747 is written as 1.37235, and bounds that differ only beyond the sixth digit give the
// same text. The exact edges therefore need a check on the verdict as well.
std::string Window(const char* quantity, float low, float high) {
  char text[128];
  std::snprintf(text, sizeof(text), "%s>=%g&&%s<=%g", quantity, static_cast<double>(low),
                quantity, static_cast<double>(high));
  return text;
}

// ---- Track count, p-value, hits and momentum windows, under the defaults. ----

struct SciFiCase {
  const char* label;
  // Feeds the track count, the p-value and the momenta; the hit cuts do not look here.
  std::vector<SciFiTrack> tracks;
  // Feeds only the two hit cuts, which is why those cases can leave the tracks empty.
  std::vector<SciFiPRTrack> pr_tracks;
  std::vector<Expected> expected;
};

// The p-value of 0.5 is well above the default threshold, so a case built this way turns on its
// points alone.
std::vector<SciFiTrack> OneTrack(const std::vector<SciFiTrackPoint>& points) {
  return {MakeTrack(0.5, points)};
}

// Each case sits on one side of a rule: the p-value must be strictly above its threshold, whereas
// both momentum windows include their edges. The hit cuts need exactly one pattern-recognition
// track, with exactly 5 hits, in their own tracker; otherwise a count of 4 or 6 is reported as a
// failure, and -1 stands for no usable track.
std::vector<SciFiCase> SciFiCases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Narrows to the float of 0.02 while lying above it as a double.
  const double just_above_threshold = 0.0200000003;
  // The momentum cuts report the last in-window point if there is one, and pass even when a later
  // point is outside: 140 then 160 gives 140. With no point in the window, as with a single 160,
  // the outside value is reported and fails. The tilted momentum (30, 40, 120) has magnitude
  // sqrt(900 + 1600 + 14400) = 130, exactly the lower TKU edge, so using one component instead of
  // the magnitude would fail it.
  return {
      {"nothing found", {}, {},
       {{"Single_track", false, 0.f}, {"Track_p_value", false, 0.f}, {"TKU_hits", false, -1.f},
        {"TKD_hits", false, -1.f}, {"TKU_mom_cut", false, 0.f}, {"TKD_mom_cut", false, 0.f}}},
      {"one good track", {MakeTrack(0.5, {})}, {},
       {{"Single_track", true, 1.f}, {"Track_p_value", true, 0.5f}}},
      {"p-value equal to the threshold", {MakeTrack(0.02, {})}, {},
       {{"Track_p_value", false, 0.02f}}},
      {"p-value above the threshold only before narrowing", {MakeTrack(just_above_threshold, {})},
       {}, {{"Track_p_value", false, 0.02f}}},
      {"NaN p-value", {MakeTrack(nan, {})}, {},
       {{"Track_p_value", false, static_cast<float>(nan)}}},
      {"two tracks: both feed the momenta",
       {MakeTrack(0.9, {ReferencePoint(0, 140.)}), MakeTrack(0.9, {ReferencePoint(1, 75.)})}, {},
       {{"Single_track", false, 2.f}, {"Track_p_value", false, 0.f},
        {"TKU_mom_cut", true, 140.f}, {"TKD_mom_cut", true, 75.f}}},
      {"TKU track with 4 hits", {}, {MakePRTrack(0, 4)},
       {{"TKU_hits", false, 4.f}, {"TKD_hits", false, -1.f}}},
      {"TKU track with 5 hits", {}, {MakePRTrack(0, 5)},
       {{"TKU_hits", true, 5.f}, {"TKD_hits", false, -1.f}}},
      {"TKD track with 5 hits", {}, {MakePRTrack(1, 5)},
       {{"TKU_hits", false, -1.f}, {"TKD_hits", true, 5.f}}},
      {"TKD track with 6 hits", {}, {MakePRTrack(1, 6)},
       {{"TKU_hits", false, -1.f}, {"TKD_hits", false, 6.f}}},
      {"track in an unknown tracker", {}, {MakePRTrack(2, 5)},
       {{"TKU_hits", false, -1.f}, {"TKD_hits", false, -1.f}}},
      {"two pattern-recognition tracks", {}, {MakePRTrack(0, 5), MakePRTrack(1, 5)},
       {{"TKU_hits", false, -1.f}, {"TKD_hits", false, -1.f}}},
      {"momenta at the lower edges", OneTrack({ReferencePoint(0, 130.), ReferencePoint(1, 50.)}),
       {}, {{"TKU_mom_cut", true, 130.f}, {"TKD_mom_cut", true, 50.f}}},
      {"momenta at the upper edges", OneTrack({ReferencePoint(0, 150.), ReferencePoint(1, 100.)}),
       {}, {{"TKU_mom_cut", true, 150.f}, {"TKD_mom_cut", true, 100.f}}},
      {"magnitude of a tilted momentum",
       OneTrack({SciFiTrackPoint(0, 5, 2, ThreeVector(), ThreeVector(30., 40., 120.))}), {},
       {{"TKU_mom_cut", true, 130.f}}},
      {"above and below the windows", OneTrack({ReferencePoint(0, 160.), ReferencePoint(1, 45.)}),
       {}, {{"TKU_mom_cut", false, 160.f}, {"TKD_mom_cut", false, 45.f}}},
      {"below the TKU window", OneTrack({ReferencePoint(0, 120.)}), {},
       {{"TKU_mom_cut", false, 120.f}}},
      {"just below the TKU window", OneTrack({ReferencePoint(0, std::nextafter(130.f, 0.f))}), {},
       {{"TKU_mom_cut", false, std::nextafter(130.f, 0.f)}}},
      {"points off the reference plane are ignored",
       OneTrack({MakeTrackPoint(0, 5, 1, 140.), MakeTrackPoint(0, 4, 2, 140.),
                 MakeTrackPoint(1, 5, 0, 80.), MakeTrackPoint(2, 5, 2, 80.)}),
       {}, {{"TKU_mom_cut", false, 0.f}, {"TKD_mom_cut", false, 0.f}}},
      {"in-window point, then one outside",
       OneTrack({ReferencePoint(0, 140.), ReferencePoint(0, 160.)}), {},
       {{"TKU_mom_cut", true, 140.f}}},
      {"outside, then in-window", OneTrack({ReferencePoint(0, 160.), ReferencePoint(0, 135.)}),
       {}, {{"TKU_mom_cut", true, 135.f}}},
      {"two in-window points: the later counts",
       OneTrack({ReferencePoint(0, 140.), ReferencePoint(0, 145.)}), {},
       {{"TKU_mom_cut", true, 145.f}}},
  };
}

TEST(ReconTrackerCutsTest, JudgesTracksHitsAndMomenta) {
  // A null JSON value selects the default thresholds. One object serves every case, so anything it
  // carried over from an earlier event would upset a later one.
  ReconTrackerCuts cuts{Json::Value()};
  for (const SciFiCase& c : SciFiCases()) {
    SCOPED_TRACE(c.label);
    auto event = MakeEvent(nullptr, MakeSciFiEvent(c.tracks, c.pr_tracks));
    cuts.DoCuts(event.get());
    // Two of the eight records are the momentum loss and mass cuts, which are written even though
    // these events have no TOF part.
    ASSERT_EQ(event->GetCutsList()->size(), 8u);
    ExpectResults(*event, c.expected);
  }
}

// ---- Momentum loss and mass from the upstream momentum and the time of flight. ----

struct TimeOfFlightCase {
  const char* label;
  std::vector<double> tku_momenta;  // reference points of tracker 0, in order
  std::vector<double> tof0_times;
  std::vector<double> tof1_times;
  // The two bounds are the momentum-loss window moved onto beta*gamma: (momentum + loss) / muon
  // mass. For 140 the defaults give (140 + 5) / 105.6583715 = 1.37235 and (140 + 43.4) /
  // 105.6583715 = 1.73578, so they shift with the upstream momentum. Both are 0 when the times
  // give no beta from 0 to 1.
  float low_bound;
  float high_bound;
  bool mom_loss_passed;
  // Worked from the time difference: 31.4 gives beta = 25.48 / 31.4 = 0.81146, and beta / sqrt(1 -
  // beta^2) = 1.38854.
  float beta_gamma;
  bool mass_passed;
  // Upstream momentum over beta*gamma, for example 140 / 1.38854 = 100.825, inside the default
  // window of 99 to 110. It is 0 when beta*gamma is infinite or there is no usable beta.
  float mass;
  // Rough values the exact ones must lie near, as a check on the arithmetic.
  double approx_beta_gamma;
  double approx_mass;
};

// Exact expectations were computed separately with numpy float32 following the same
// float and double steps; the approximate ones are independent of those steps.
const TimeOfFlightCase kTimeOfFlightCases[] = {
    {"140, dt 31.4: both pass", {140.}, {0.}, {31.4}, 1.37234747f, 1.73578286f, true,
     1.38854122f, true, 100.825241f, 1.3885, 100.83},
    {"140, dt 31.6: too slow for the momentum", {140.}, {0.}, {31.6}, 1.37234747f,
     1.73578286f, false, 1.36326933f, true, 102.694305f, 1.3633, 102.69},
    {"140, dt 31.2: too light", {140.}, {0.}, {31.2}, 1.37234747f, 1.73578286f, true,
     1.41509759f, false, 98.9331055f, 1.4151, 98.93},
    {"140 then 160, dt 31.4: the last point counts", {140., 160.}, {0.}, {31.4}, 1.56163681f,
     1.92507219f, false, 1.38854122f, false, 115.228844f, 1.3885, 115.23},
    {"142.6, dt 31.1: bounds and mass off round numbers", {142.6}, {0.}, {31.1}, 1.39695513f,
     1.76039052f, true, 1.42889333f, true, 99.7975159f, 1.4289, 99.80},
    {"beta exactly 1", {140.}, {0.}, {25.48}, 1.37234747f, 1.73578286f, false, kInf, false, 0.f,
     std::numeric_limits<double>::infinity(), 0.},
    {"beta above 1", {140.}, {0.}, {20.}, 0.f, 0.f, false, 0.f, false, 0.f, 0., 0.},
    {"beta below 0", {140.}, {31.4}, {0.}, 0.f, 0.f, false, 0.f, false, 0.f, 0., 0.},
    {"zero time difference", {140.}, {5.}, {5.}, 0.f, 0.f, false, 0.f, false, 0.f, 0., 0.},
    {"NaN time difference", {140.}, {0.}, {std::numeric_limits<double>::quiet_NaN()}, 0.f, 0.f,
     false, 0.f, false, 0.f, 0., 0.},
    {"two TOF0 points", {140.}, {0., 1.}, {31.4}, 0.f, 0.f, false, 0.f, false, 0.f, 0., 0.},
    {"no TOF0 point", {140.}, {}, {31.4}, 0.f, 0.f, false, 0.f, false, 0.f, 0., 0.},
};

// The cases without a usable beta expect value 0 and window [0, 0] but a failed verdict, so the
// cut must not decide them by comparing the value with the window.
TEST(ReconTrackerCutsTest, MomentumLossAndMassFromTheTimeOfFlight) {
  ReconTrackerCuts cuts{Json::Value()};
  for (const TimeOfFlightCase& c : kTimeOfFlightCases) {
    SCOPED_TRACE(c.label);
    std::vector<SciFiTrackPoint> points;
    // All points go into one track in the order given, since the last tracker 0 reference point
    // supplies the momentum.
    for (double momentum : c.tku_momenta) points.push_back(ReferencePoint(0, momentum));
    auto event = MakeEvent(MakeTOFEvent(c.tof0_times, c.tof1_times),
                           MakeSciFiEvent({MakeTrack(0.5, points)}, {}));
    cuts.DoCuts(event.get());
    ExpectResults(*event, {{"Mom_loss_cut", c.mom_loss_passed, c.beta_gamma},
                           {"Mass_cut", c.mass_passed, c.mass}});
    // Comparing the text checks both bounds, which the record shows nowhere else in this test. It
    // also catches a momentum taken from the wrong point: 160 in place of 140 moves the lower
    // bound from 1.37235 to 1.56164.
    EXPECT_EQ(FindCut(*event, "Mom_loss_cut")->GetCutDescription(),
              Window("beta_gamma_tof", c.low_bound, c.high_bound));
    // For beta exactly 1 both sides are infinite, and infinity minus infinity is NaN, which lies
    // within no tolerance. The exact comparison above has already covered that case.
    if (std::isfinite(c.approx_beta_gamma)) {
      EXPECT_NEAR(FindCut(*event, "Mom_loss_cut")->GetCutValue(), c.approx_beta_gamma, 1e-4);
    }
    EXPECT_NEAR(FindCut(*event, "Mass_cut")->GetCutValue(), c.approx_mass, 1e-2);
  }
}

// Equal minimum and maximum leave a window one float wide, so a strict comparison at either end,
// or a different rounding step in the bound or the value, makes the cut fail.
TEST(ReconTrackerCutsTest, MomentumLossAndMassWindowsIncludeTheirEdges) {
  // With p = 140 and dt = 31.4 a momentum loss of 6.711 puts both bounds exactly on
  // the measured beta*gamma, and the mass window is closed on the measured mass.
  ReconTrackerCuts cuts{JsonWrapper::StringToJson(
      R"({"min_mom_loss": 6.711, "max_mom_loss": 6.711, "min_mass": 100.825241,
          "max_mass": 100.825241})")};
  auto event = MakeEvent(MakeTOFEvent({0.}, {31.4}),
                         MakeSciFiEvent({MakeTrack(0.5, {ReferencePoint(0, 140.)})}, {}));
  cuts.DoCuts(event.get());
  ExpectResults(*event, {{"Mom_loss_cut", true, 1.38854122f}, {"Mass_cut", true, 100.825241f}});
  EXPECT_EQ(FindCut(*event, "Mom_loss_cut")->GetCutDescription(),
            "beta_gamma_tof>=1.38854&&beta_gamma_tof<=1.38854");
  EXPECT_EQ(FindCut(*event, "Mass_cut")->GetCutDescription(), "mass>=100.825&&mass<=100.825");
}

// The texts are spelled out rather than built with Window, so the format itself is pinned,
// including the order and names of all eight records.
TEST(ReconTrackerCutsTest, WorkedDescriptionsReadAsWritten) {
  ReconTrackerCuts cuts{Json::Value()};
  auto timed = MakeEvent(MakeTOFEvent({0.}, {31.4}),
                         MakeSciFiEvent({MakeTrack(0.5, {ReferencePoint(0, 140.)})}, {}));
  cuts.DoCuts(timed.get());
  EXPECT_EQ(FindCut(*timed, "Mom_loss_cut")->GetCutDescription(),
            "beta_gamma_tof>=1.37235&&beta_gamma_tof<=1.73578");

  // No TOF event and no tracks: every record is still there.
  auto bare = MakeEvent(nullptr, MakeSciFiEvent({}, {}));
  cuts.DoCuts(bare.get());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Single_track", "tracks==1"},
      {"Track_p_value", "track_p_value>0.02"},
      {"TKU_hits", "pr_tracks==1&&pr_track_hits==5&&tracker==0"},
      {"TKD_hits", "pr_tracks==1&&pr_track_hits==5&&tracker==1"},
      {"TKU_mom_cut", "TKU_mom>=130&&TKU_mom<=150"},
      {"TKD_mom_cut", "TKD_mom>=50&&TKD_mom<=100"},
      {"Mom_loss_cut", "beta_gamma_tof>=0&&beta_gamma_tof<=0"},
      {"Mass_cut", "mass>=99&&mass<=110"}};
  const ReconCutArray& results = *bare->GetCutsList();
  // Must stop the test on a mismatch, because the loop below indexes the results by the expected
  // count.
  ASSERT_EQ(results.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(results[i]->GetCutName(), expected[i].first);
    EXPECT_EQ(results[i]->GetCutDescription(), expected[i].second);
  }
  // The value 0 lies in the printed window [0, 0], yet the loss cut fails: with no time of flight
  // there is nothing to judge.
  ExpectResults(*bare, {{"Mom_loss_cut", false, 0.f}, {"Mass_cut", false, 0.f}});
}

TEST(ReconTrackerCutsTest, PresentSectionReadsEveryThresholdWithoutDefaults) {
  // The values are picked so that falling back to a default would show: a p-value of 0.04 passes
  // the default 0.02 but not 0.05, and a TKD momentum of 95 passes the default limit of 100 but
  // not 90.
  const Json::Value section = JsonWrapper::StringToJson(
      R"({"min_p_value": 0.05, "TKU_min_mom": 120, "TKU_max_mom": 160.5, "TKD_min_mom": 40,
          "TKD_max_mom": 90, "min_mom_loss": 0, "max_mom_loss": 100, "mom_correction": 20,
          "min_mass": 110, "max_mass": 120})");
  const ReconTrackerCuts configured(section);
  ReconTrackerCuts copied(configured);
  // Starts with a different min_mass, so an assignment that left it alone would show 105 in the
  // mass description instead of 110.
  ReconTrackerCuts assigned{JsonWrapper::StringToJson(R"({"min_mass": 105})")};
  assigned = configured;

  for (ReconTrackerCuts* cuts : {&copied, &assigned}) {
    auto event = MakeEvent(MakeTOFEvent({0.}, {31.4}),
                           MakeSciFiEvent({MakeTrack(0.04, {ReferencePoint(0, 140.),
                                                            ReferencePoint(1, 95.)})},
                                          {}));
    cuts->DoCuts(event.get());
    EXPECT_EQ(FindCut(*event, "Track_p_value")->GetCutDescription(), "track_p_value>0.05");
    EXPECT_EQ(FindCut(*event, "TKU_mom_cut")->GetCutDescription(),
              "TKU_mom>=120&&TKU_mom<=160.5");
    EXPECT_EQ(FindCut(*event, "TKD_mom_cut")->GetCutDescription(), "TKD_mom>=40&&TKD_mom<=90");
    EXPECT_EQ(FindCut(*event, "Mass_cut")->GetCutDescription(), "mass>=110&&mass<=120");
    // With losses of 0 and 100 the bounds are 140 and 240 over the muon mass. The momentum
    // correction of 20 enters the mass but not these bounds.
    EXPECT_EQ(FindCut(*event, "Mom_loss_cut")->GetCutDescription(),
              Window("beta_gamma_tof", static_cast<float>(140. / 105.6583715),
                     static_cast<float>(240. / 105.6583715)));
    // (140 + 20) / 1.38854122 is about 115.2; without the correction, 100.8 would fail.
    ExpectResults(*event, {{"Track_p_value", false, 0.04f}, {"TKU_mom_cut", true, 140.f},
                           {"TKD_mom_cut", false, 95.f}, {"Mom_loss_cut", true, 1.38854122f},
                           {"Mass_cut", true, 160.f / 1.38854122f}});
  }

  // Only min_mass given: all other thresholds are 0. The TKU window [0, 0] then takes
  // a zero momentum, which is no value to report: the last momentum is reported.
  ReconTrackerCuts sparse{JsonWrapper::StringToJson(R"({"min_mass": 99})")};
  auto event = MakeEvent(
      nullptr,
      MakeSciFiEvent({MakeTrack(0.5, {ReferencePoint(0, 0.), ReferencePoint(0, 140.)})}, {}));
  sparse.DoCuts(event.get());
  // Verdict and value come from different points here: the zero momentum makes the cut pass, while
  // the 140 reported lies outside [0, 0].
  ExpectResults(*event, {{"Track_p_value", true, 0.5f}, {"TKU_mom_cut", true, 140.f}});
  EXPECT_EQ(FindCut(*event, "Track_p_value")->GetCutDescription(), "track_p_value>0");
  EXPECT_EQ(FindCut(*event, "TKU_mom_cut")->GetCutDescription(), "TKU_mom>=0&&TKU_mom<=0");
  EXPECT_EQ(FindCut(*event, "TKD_mom_cut")->GetCutDescription(), "TKD_mom>=0&&TKD_mom<=0");
  // A minimum without a maximum leaves a window no mass can satisfy, as the absent upper limit is
  // read as 0 and not as unlimited.
  EXPECT_EQ(FindCut(*event, "Mass_cut")->GetCutDescription(), "mass>=99&&mass<=0");
}

TEST(ReconTrackerCutsTest, TakesTheTOFCutsTimeDifferenceNarrowedToFloat) {
  // Both sets read the same TOF1 minus TOF0 difference; the TOF cuts judge it in double,
  // the tracker narrows it to float before dividing. 1e39 is beyond the float range: as
  // a float it is infinite, which gives beta 0 (in double, beta*gamma would be 2.5e-38).
  // 3.4028235e38 narrows to the largest float but lies above it, so TOFDT fails.
  ReconTOFCuts tof_cuts{Json::Value()};
  ReconTrackerCuts tracker_cuts{Json::Value()};
  auto beyond = MakeEvent(MakeTOFEvent({0.}, {1e39}),
                          MakeSciFiEvent({MakeTrack(0.5, {ReferencePoint(0, 140.)})}, {}));
  // Both sets append to the same event, so the lookups below find the records of either. The
  // tracker cuts do not depend on the TOF cuts having run; the tests above use them alone.
  tof_cuts.DoCuts(beyond.get());
  tracker_cuts.DoCuts(beyond.get());
  ExpectResults(*beyond, {{"TOFDT", false, kInf},
                          {"Mom_loss_cut", false, 0.f},
                          {"Mass_cut", false, kInf}});
  // An infinite time difference gives beta 0, which still counts as usable, so the bounds come
  // from the momentum instead of collapsing to 0.
  EXPECT_EQ(FindCut(*beyond, "Mom_loss_cut")->GetCutDescription(),
            "beta_gamma_tof>=1.37235&&beta_gamma_tof<=1.73578");

  auto above_largest = MakeEvent(MakeTOFEvent({0.}, {3.4028235e38}),
                                 MakeSciFiEvent({MakeTrack(0.5, {})}, {}));
  tof_cuts.DoCuts(above_largest.get());
  ExpectResults(*above_largest, {{"TOFDT", false, std::numeric_limits<float>::max()}});
}

// Differs from a SciFi event with no tracks, which still gets its eight records: without the SciFi
// event DoCuts adds nothing, even when TOF times are present.
TEST(ReconTrackerCutsTest, EventWithoutSciFiEventGetsNoResult) {
  ReconTrackerCuts cuts{Json::Value()};
  auto event = MakeEvent(MakeTOFEvent({0.}, {31.4}), nullptr);
  cuts.DoCuts(event.get());
  EXPECT_TRUE(event->GetCutsList()->empty());
}

// This is the momentum behind the loss and mass cuts, and it ignores the TKU window. For 140 then
// 160 it is 160, while TKU_mom_cut reports 140 for the same points, so the two must not be
// interchanged.
TEST(ReconTrackerCutsTest, UpstreamMomentumIsTheLastTrackerZeroReferencePointOfAnyTrack) {
  struct Case {
    const char* name;
    std::vector<SciFiTrack> tracks;
    float expected;
  };
  const std::vector<Case> cases = {
      {"no tracks", {}, 0.f},
      {"in the window, then outside",
       {MakeTrack(0.5, {ReferencePoint(0, 140.), ReferencePoint(0, 160.)})},
       160.f},
      {"a second track's point comes last",
       {MakeTrack(0.5, {ReferencePoint(0, 140.)}), MakeTrack(0.5, {ReferencePoint(0, 120.)})},
       120.f},
      {"tracker 1 and other planes are ignored",
       {MakeTrack(0.5, {ReferencePoint(0, 140.), ReferencePoint(1, 75.),
                        MakeTrackPoint(0, 5, 1, 150.), MakeTrackPoint(0, 4, 2, 150.)})},
       140.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReconTrackerCuts::UpstreamMomentum(c.tracks), c.expected);
  }
  // The loss whose window the cut's bounds on beta*gamma express.
  const float beta_gamma = 1.39f;
  // With a muon mass of 105.6583715 this is 146.865 - 140, about 6.865.
  EXPECT_FLOAT_EQ(ReconTrackerCuts::MomentumLoss(beta_gamma, 140.f),
                  static_cast<float>(1.39f * ReconTrackerCuts::kMuonMass - 140.));
}

}  // namespace
}  // namespace VORN
