#ifndef VORN_TESTS_SELECTION_EVENTBUILDERS_HH
#define VORN_TESTS_SELECTION_EVENTBUILDERS_HH

// Builders of reconstructed events, spills and datacards for the selection tests and
// lookups of the records the cut sets attach.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/DataStructure/Data.hh"
#include "core/DataStructure/ReconEvent.hh"
#include "core/DataStructure/Spill.hh"
#include "core/Utils/Squeak.hh"

namespace VORN {
namespace test {

/// A TOF event with space points at the given times at TOF0 and at TOF1.
inline TOFEvent* MakeTOFEvent(const std::vector<double>& tof0_times,
                              const std::vector<double>& tof1_times) {
  TOFEventSpacePoint space_points;
  for (double time : tof0_times) space_points.TOF0SpacePoints().emplace_back(time, 0, 3, 4);
  for (double time : tof1_times) space_points.TOF1SpacePoints().emplace_back(time, 1, 3, 3);
  auto* event = new TOFEvent();
  event->SetTOFEventSpacePoint(space_points);
  return event;
}

/// A track point whose momentum, along the beam axis, has magnitude `momentum`.
inline SciFiTrackPoint MakeTrackPoint(int tracker, int station, int plane, double momentum) {
  return SciFiTrackPoint(tracker, station, plane, ThreeVector(1.5, -2., 100. * station),
                         ThreeVector(0., 0., momentum));
}

/// The point that gives a tracker's momentum: station 5, plane 2.
inline SciFiTrackPoint ReferencePoint(int tracker, double momentum) {
  return MakeTrackPoint(tracker, 5, 2, momentum);
}

inline SciFiTrack MakeTrack(double p_value, const std::vector<SciFiTrackPoint>& points) {
  SciFiTrack track;
  track.SetPValue(p_value);
  track.SetTrackPoints(points);
  return track;
}

/// A pattern-recognition track in `tracker` joining `hits` space points.
inline SciFiPRTrack MakePRTrack(int tracker, int hits) {
  SciFiPRTrack track;
  track.SetTracker(tracker);
  for (int i = 0; i < hits; ++i) track.GetSpacePoints().emplace_back(0., 0., 200. * i);
  return track;
}

inline SciFiEvent* MakeSciFiEvent(const std::vector<SciFiTrack>& tracks,
                                  const std::vector<SciFiPRTrack>& pr_tracks) {
  auto* event = new SciFiEvent();
  event->SetTracks(tracks);
  event->SetPRTracks(pr_tracks);
  return event;
}

/// An event owning `tof` and `scifi` (either may be null), with an empty cut list.
inline std::unique_ptr<ReconEvent> MakeEvent(TOFEvent* tof, SciFiEvent* scifi) {
  auto event = std::make_unique<ReconEvent>();
  event->SetTOFEvent(tof);
  event->SetSciFiEvent(scifi);
  event->SetCutsList(new ReconCutArray());
  return event;
}

/// An event that passes every cut under the default thresholds: one space point per
/// TOF station 31.4 apart, one track with p-value 0.5 whose reference points read 140
/// in tracker 0 and 80 in tracker 1, one five-hit pattern-recognition track in tracker 0.
inline ReconEvent* MakeGoodEvent() {
  ReconEvent* event = new ReconEvent();
  event->SetTOFEvent(MakeTOFEvent({1000.}, {1031.4}));
  event->SetSciFiEvent(MakeSciFiEvent(
      {MakeTrack(0.5, {MakeTrackPoint(0, 5, 1, 141.), ReferencePoint(0, 140.),
                       MakeTrackPoint(1, 1, 0, 82.), ReferencePoint(1, 80.)})},
      {MakePRTrack(0, 5)}));
  return event;
}

/// A Data holding a spill of `daq_event_type`, with DAQ data when `with_daq`, owning
/// `events`.
inline std::unique_ptr<Data> MakeSpillData(const std::string& daq_event_type, bool with_daq,
                                           ReconEventPArray* events) {
  auto* spill = new Spill();
  spill->SetDaqEventType(daq_event_type);
  if (with_daq) spill->SetDAQData(new DAQData());
  spill->SetReconEvents(events);
  auto data = std::make_unique<Data>();
  data->SetSpill(spill);
  return data;
}

/// The first record named `name` in the event's cut list, or null.
inline const ReconCutDataBase* FindCut(const ReconEvent& event, const std::string& name) {
  if (event.GetCutsList() == nullptr) return nullptr;
  for (const ReconCutDataBase* cut : *event.GetCutsList()) {
    if (cut->GetCutName() == name) return cut;
  }
  return nullptr;
}

/// The names of the records in the event's cut list, in order.
inline std::vector<std::string> CutNames(const ReconEvent& event) {
  std::vector<std::string> names;
  for (const ReconCutDataBase* cut : *event.GetCutsList()) names.push_back(cut->GetCutName());
  return names;
}

/// Exact equality of floats, where a NaN expectation accepts any NaN.
inline void ExpectSameFloat(float actual, float expected) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << actual;
  } else {
    EXPECT_EQ(actual, expected);
  }
}

/// Collects what is written at warning level while it lives.
class WarningCapture {
 public:
  WarningCapture() { Squeak::setOutput(Squeak::warning, &text); }
  ~WarningCapture() { Squeak::reset(); }
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;

  std::string str() const { return text.str(); }

 private:
  std::ostringstream text;
};

/// Names of the records a born mapper appends to each event, in order.
inline const std::vector<std::string>& AllResultNames() {
  static const std::vector<std::string> names = {
      "TOF0",        "TOF1",        "TOFDT",        "Single_track", "Track_p_value",
      "TKU_hits",    "TKD_hits",    "TKU_mom_cut",  "TKD_mom_cut",  "Mom_loss_cut",
      "Mass_cut",    "good_particle"};
  return names;
}

}  // namespace test
}  // namespace VORN

#endif
