#ifndef VORN_SELECTION_RECONTRACKERCUTS_HH
#define VORN_SELECTION_RECONTRACKERCUTS_HH

#include <string>

#include "json/json.h"
#include "selection/ReconCutBase.hh"

namespace VORN {

/// SciFi tracker cuts: one track and its p-value, one five-hit pattern-recognition
/// track per tracker, momentum windows in both trackers, and momentum-loss and mass
/// cuts from the upstream momentum and the TOF0 to TOF1 time of flight.
class ReconTrackerCuts : public ReconCutBase {
 public:
  /// `section` is the `Tracker_cuts` section; a null value gives every threshold its
  /// default, a present section reads each threshold as float (0 when absent).
  explicit ReconTrackerCuts(Json::Value section);
  /// Builds a fresh base and copies the thresholds.
  ReconTrackerCuts(const ReconTrackerCuts& other);
  /// Copies the thresholds and leaves the base alone.
  ReconTrackerCuts& operator=(const ReconTrackerCuts& other);
  ~ReconTrackerCuts() override = default;

  /// Appends the eight results; appends nothing to an event without a SciFi event.
  void DoCuts(ReconEvent* event) override;

 private:
  void CopyThresholds(const ReconTrackerCuts& other);

  float min_p_value;
  float TKU_min_mom;
  float TKU_max_mom;
  float TKD_min_mom;
  float TKD_max_mom;
  float min_mom_loss;
  float max_mom_loss;
  float mom_correction;
  float min_mass;
  float max_mass;

  // Texts of the results whose numbers are thresholds, fixed with them.
  std::string p_value_description;
  std::string TKU_mom_description;
  std::string TKD_mom_description;
  std::string mass_description;
};

}  // namespace VORN

#endif
