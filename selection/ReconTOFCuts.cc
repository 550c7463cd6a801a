#include "selection/ReconTOFCuts.hh"

#include <limits>
#include <optional>

#include "selection/TOFTimeDifference.hh"

namespace VORN {

ReconTOFCuts::ReconTOFCuts(Json::Value config) {
  if (config.isNull()) {
    min_value = kDefaultMin;
    max_value = kDefaultMax;
  } else {
    const Json::Value& section = config;
    // Datacard keys: part of the interface.
    min_value = section["dt_min"].asFloat();
    max_value = section["dt_max"].asFloat();
  }
  // The text of "TOFDT" is stored in every output file: part of the interface.
  dt_description = "TOFDT>=";
  AppendNumber(dt_description, min_value);
  dt_description += " && TOFDT <=";
  AppendNumber(dt_description, max_value);
}

void ReconTOFCuts::DoCuts(ReconEvent* event) {
  const TOFEvent* tof_event = event->GetTOFEvent();
  if (tof_event == nullptr) return;
  const TOFEventSpacePoint& space_points = tof_event->SpacePoints();
  const std::vector<TOFSpacePoint>& tof0 = space_points.TOF0SpacePoints();
  const std::vector<TOFSpacePoint>& tof1 = space_points.TOF1SpacePoints();

  bool dt_passed = false;
  float dt_value = 0.f;
  // The window is judged on the double difference; only the stored value is a float.
  if (const std::optional<double> dt = SinglePointTimeDifference(space_points)) {
    // Written so that a NaN difference fails both comparisons.
    dt_passed = *dt >= static_cast<double>(min_value) && *dt <= static_cast<double>(max_value);
    dt_value = static_cast<float>(*dt);
  }

  ReconCutArray& cuts = *event->GetCutsList();
  cuts.reserve(cuts.size() + 3);
  // Cut names and descriptions are stored in every output file: part of the interface.
  AppendResult(cuts, "TOF0", "TOF0SpacePoints==1", tof0.size() == 1,
               static_cast<float>(tof0.size()));
  AppendResult(cuts, "TOF1", "TOF1SpacePoints==1", tof1.size() == 1,
               static_cast<float>(tof1.size()));
  AppendResult(cuts, "TOFDT", dt_description, dt_passed, dt_value);
}

}  // namespace VORN
