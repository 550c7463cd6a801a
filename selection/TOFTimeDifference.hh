#ifndef VORN_SELECTION_TOFTIMEDIFFERENCE_HH
#define VORN_SELECTION_TOFTIMEDIFFERENCE_HH

#include <optional>
#include <vector>

#include "core/DataStructure/TOFEvent.hh"

namespace VORN {

/// The TOF1 minus TOF0 time in ns, in double, of an event with exactly one space point
/// at each of the two stations; none for any other count. Callers that judge in float
/// narrow the difference themselves.
inline std::optional<double> SinglePointTimeDifference(const TOFEventSpacePoint& space_points) {
  const std::vector<TOFSpacePoint>& tof0 = space_points.TOF0SpacePoints();
  const std::vector<TOFSpacePoint>& tof1 = space_points.TOF1SpacePoints();
  if (tof0.size() != 1 || tof1.size() != 1) return std::nullopt;
  return tof1[0].GetTime() - tof0[0].GetTime();
}

}  // namespace VORN

#endif
