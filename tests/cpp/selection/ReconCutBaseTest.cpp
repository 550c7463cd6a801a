/*
 * Checks what the cut sets share through their base: number formatting for the descriptions, the
 * window getters and destruction through a base pointer. The three concrete sets are built
 * directly from JSON values, with a null value standing for an absent section.
 */
#include "selection/ReconCutBase.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "json/json.h"
#include "selection/ReconMiscCuts.hh"
#include "selection/ReconTOFCuts.hh"
#include "selection/ReconTrackerCuts.hh"

namespace VORN {
namespace {

// The C library serves as the reference: %g keeps six significant digits and drops trailing zeros,
// so 1234567 becomes 1.23457e+06 and 99.99999 becomes 100.
std::string PrintfG(double number) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%g", number);
  return buffer;
}

TEST(ReconCutBaseTest, AppendNumberWritesWhatPrintfGWrites) {
  // The values sit where %g changes its form: 1e-4 prints as 0.0001 but 1e-5 as 1e-05. Widened
  // floats such as 0.02f must lose their extra digits again.
  const double numbers[] = {
      static_cast<double>(0.02f), static_cast<double>(43.4f), 1e-5, 1e-4, 9.999995e-5,
      123456., 1234567., 999999.5, 99.99999, 3.4028235e38, -3.4028235e38,
      static_cast<double>(std::numeric_limits<float>::lowest()),
      std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
      -std::numeric_limits<double>::quiet_NaN(), 0., -0., 140., 1.3723474740982056};
  for (double number : numbers) {
    // The prefix shows that the text is extended, not overwritten.
    std::string text = "x=";
    ReconCutBase::AppendNumber(text, number);
    EXPECT_EQ(text, "x=" + PrintfG(number)) << "for " << PrintfG(number);
  }
  std::string text;
  ReconCutBase::AppendNumber(text, 3.4028235e38);
  EXPECT_EQ(text, "3.40282e+38");
}

TEST(ReconCutBaseTest, OnlyTheTimeOfFlightSetSetsTheWindow) {
  Json::Value tof_section;
  tof_section["dt_min"] = 27.;
  tof_section["dt_max"] = 32.5;
  const ReconTOFCuts tof_configured(tof_section);
  // Both bounds are exact in binary, so exact comparison holds after storage as float.
  EXPECT_EQ(tof_configured.GetMinValue(), 27.f);
  EXPECT_EQ(tof_configured.GetMaxValue(), 32.5f);

  const ReconTOFCuts tof_defaults{Json::Value()};
  EXPECT_EQ(tof_defaults.GetMinValue(), std::numeric_limits<float>::lowest());
  EXPECT_EQ(tof_defaults.GetMaxValue(), std::numeric_limits<float>::max());

  const ReconTrackerCuts tracker{Json::Value()};
  const ReconTrackerCuts tracker_copy(tracker);
  const ReconMiscCuts misc{Json::Value()};
  const ReconMiscCuts misc_copy(misc);
  for (const ReconCutBase* cut_set :
       {static_cast<const ReconCutBase*>(&tracker), static_cast<const ReconCutBase*>(&tracker_copy),
        static_cast<const ReconCutBase*>(&misc), static_cast<const ReconCutBase*>(&misc_copy)}) {
    EXPECT_EQ(cut_set->GetMinValue(), 0.f);
    EXPECT_EQ(cut_set->GetMaxValue(), 0.f);
  }
}

// Reports its own destruction through a caller's flag, which must outlive the object.
class DestructionFlag : public ReconCutBase {
 public:
  explicit DestructionFlag(bool* destroyed) : destroyed(destroyed) {}
  ~DestructionFlag() override { *destroyed = true; }
  void DoCuts(ReconEvent*) override {}

 private:
  bool* destroyed;
};

TEST(ReconCutBaseTest, DeletingThroughTheBaseRunsTheDerivedDestructor) {
  bool destroyed = false;
  // The owner knows only the base type, so the flag is set only if the base destructor is virtual.
  std::unique_ptr<ReconCutBase> cut_set = std::make_unique<DestructionFlag>(&destroyed);
  cut_set.reset();
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace VORN
