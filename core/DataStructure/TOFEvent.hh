#ifndef VORN_DATASTRUCTURE_TOFEVENT_HH
#define VORN_DATASTRUCTURE_TOFEVENT_HH

#include <vector>

#include "Rtypes.h"

namespace VORN {

/// One reconstructed time-of-flight space point: the crossing of an x and a y slab.
class TOFSpacePoint {
 public:
  TOFSpacePoint() = default;
  TOFSpacePoint(double time, int station, int slab_x, int slab_y)
      : _time(time), _station(station), _slab_x(slab_x), _slab_y(slab_y) {}
  virtual ~TOFSpacePoint() = default;

  /// Time of the hit in ns.
  double GetTime() const { return _time; }
  void SetTime(double time) { _time = time; }
  /// Station number: 0, 1 or 2.
  int GetStation() const { return _station; }
  void SetStation(int station) { _station = station; }
  int GetSlabX() const { return _slab_x; }
  void SetSlabX(int slab) { _slab_x = slab; }
  int GetSlabY() const { return _slab_y; }
  void SetSlabY(int slab) { _slab_y = slab; }

 private:
  double _time = 0.;  // ns
  int _station = 0;
  int _slab_x = -1;
  int _slab_y = -1;

  ClassDef(TOFSpacePoint, 1)
};

/// The space points of one particle event, one list per TOF station.
class TOFEventSpacePoint {
 public:
  TOFEventSpacePoint() = default;
  virtual ~TOFEventSpacePoint() = default;

  /// Copies of the space points of each station.
  std::vector<TOFSpacePoint> GetTOF0SpacePointArray() const { return _tof0; }
  std::vector<TOFSpacePoint> GetTOF1SpacePointArray() const { return _tof1; }
  std::vector<TOFSpacePoint> GetTOF2SpacePointArray() const { return _tof2; }
  void SetTOF0SpacePointArray(const std::vector<TOFSpacePoint>& points) { _tof0 = points; }
  void SetTOF1SpacePointArray(const std::vector<TOFSpacePoint>& points) { _tof1 = points; }
  void SetTOF2SpacePointArray(const std::vector<TOFSpacePoint>& points) { _tof2 = points; }

  /// The same lists without a copy, for code that only reads them.
  const std::vector<TOFSpacePoint>& TOF0SpacePoints() const { return _tof0; }
  const std::vector<TOFSpacePoint>& TOF1SpacePoints() const { return _tof1; }
  const std::vector<TOFSpacePoint>& TOF2SpacePoints() const { return _tof2; }
  std::vector<TOFSpacePoint>& TOF0SpacePoints() { return _tof0; }
  std::vector<TOFSpacePoint>& TOF1SpacePoints() { return _tof1; }
  std::vector<TOFSpacePoint>& TOF2SpacePoints() { return _tof2; }

 private:
  std::vector<TOFSpacePoint> _tof0;
  std::vector<TOFSpacePoint> _tof1;
  std::vector<TOFSpacePoint> _tof2;

  ClassDef(TOFEventSpacePoint, 1)
};

/// Time-of-flight data of one reconstructed particle event.
class TOFEvent {
 public:
  TOFEvent() = default;
  virtual ~TOFEvent() = default;

  /// A copy of the event's space points.
  TOFEventSpacePoint GetTOFEventSpacePoint() const { return _space_points; }
  void SetTOFEventSpacePoint(const TOFEventSpacePoint& points) { _space_points = points; }

  /// The space points without a copy.
  const TOFEventSpacePoint& SpacePoints() const { return _space_points; }
  TOFEventSpacePoint& SpacePoints() { return _space_points; }

 private:
  TOFEventSpacePoint _space_points;

  ClassDef(TOFEvent, 1)
};

}  // namespace VORN

#endif
