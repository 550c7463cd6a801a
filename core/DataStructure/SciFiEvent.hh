#ifndef VORN_DATASTRUCTURE_SCIFIEVENT_HH
#define VORN_DATASTRUCTURE_SCIFIEVENT_HH

#include <vector>

#include "Rtypes.h"
#include "core/DataStructure/ThreeVector.hh"

namespace VORN {

/// A point of a fitted SciFi track: where it crossed one plane of one station.
class SciFiTrackPoint {
 public:
  SciFiTrackPoint() = default;
  SciFiTrackPoint(int tracker, int station, int plane, const ThreeVector& position,
                  const ThreeVector& momentum)
      : _tracker(tracker), _station(station), _plane(plane), _position(position),
        _momentum(momentum) {}
  virtual ~SciFiTrackPoint() = default;

  /// Tracker number: 0 upstream (TKU), 1 downstream (TKD).
  int GetTracker() const { return _tracker; }
  void SetTracker(int tracker) { _tracker = tracker; }
  /// Station number, 1 to 5.
  int GetStation() const { return _station; }
  void SetStation(int station) { _station = station; }
  /// Plane number within the station, 0 to 2.
  int GetPlane() const { return _plane; }
  void SetPlane(int plane) { _plane = plane; }
  /// Position in mm.
  const ThreeVector& GetPosition() const { return _position; }
  void SetPosition(const ThreeVector& position) { _position = position; }
  /// Momentum in MeV/c.
  const ThreeVector& GetMomentum() const { return _momentum; }
  void SetMomentum(const ThreeVector& momentum) { _momentum = momentum; }

 private:
  int _tracker = 0;
  int _station = 0;
  int _plane = 0;
  ThreeVector _position;  // mm
  ThreeVector _momentum;  // MeV/c

  ClassDef(SciFiTrackPoint, 1)
};

/// A track fitted through one tracker, with its fit quality and points.
class SciFiTrack {
 public:
  SciFiTrack() = default;
  virtual ~SciFiTrack() = default;

  int GetTracker() const { return _tracker; }
  void SetTracker(int tracker) { _tracker = tracker; }
  /// Probability of the fit's chi-squared.
  double GetPValue() const { return _p_value; }
  void SetPValue(double p_value) { _p_value = p_value; }
  int GetCharge() const { return _charge; }
  void SetCharge(int charge) { _charge = charge; }
  const std::vector<SciFiTrackPoint>& GetTrackPoints() const { return _points; }
  std::vector<SciFiTrackPoint>& GetTrackPoints() { return _points; }
  void SetTrackPoints(const std::vector<SciFiTrackPoint>& points) { _points = points; }

 private:
  int _tracker = 0;
  double _p_value = 0.;
  int _charge = 0;
  std::vector<SciFiTrackPoint> _points;

  ClassDef(SciFiTrack, 1)
};

/// A track candidate found by pattern recognition: the space points it joins.
class SciFiPRTrack {
 public:
  SciFiPRTrack() = default;
  virtual ~SciFiPRTrack() = default;

  int GetTracker() const { return _tracker; }
  void SetTracker(int tracker) { _tracker = tracker; }
  /// Positions in mm of the space points that make the candidate.
  const std::vector<ThreeVector>& GetSpacePoints() const { return _space_points; }
  std::vector<ThreeVector>& GetSpacePoints() { return _space_points; }
  void SetSpacePoints(const std::vector<ThreeVector>& points) { _space_points = points; }

 private:
  int _tracker = 0;
  std::vector<ThreeVector> _space_points;

  ClassDef(SciFiPRTrack, 1)
};

/// SciFi tracker data of one reconstructed particle event.
class SciFiEvent {
 public:
  SciFiEvent() = default;
  virtual ~SciFiEvent() = default;

  const std::vector<SciFiTrack>& GetTracks() const { return _tracks; }
  std::vector<SciFiTrack>& GetTracks() { return _tracks; }
  void SetTracks(const std::vector<SciFiTrack>& tracks) { _tracks = tracks; }
  const std::vector<SciFiPRTrack>& GetPRTracks() const { return _pr_tracks; }
  std::vector<SciFiPRTrack>& GetPRTracks() { return _pr_tracks; }
  void SetPRTracks(const std::vector<SciFiPRTrack>& tracks) { _pr_tracks = tracks; }

 private:
  std::vector<SciFiTrack> _tracks;
  std::vector<SciFiPRTrack> _pr_tracks;

  ClassDef(SciFiEvent, 1)
};

}  // namespace VORN

#endif
