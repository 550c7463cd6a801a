#ifndef VORN_TESTS_CORE_SPILLBUILDERS_HH
#define VORN_TESTS_CORE_SPILLBUILDERS_HH

// Builders of sample spills for the core library's tests: TOF and SciFi data, cut
// lists with non-finite values, recorded errors; and the spill document of a Data.

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/Converter/CppJsonSpillConverter.hh"
#include "core/DataStructure/Data.hh"
#include "core/DataStructure/ReconEvent.hh"
#include "core/DataStructure/Spill.hh"
#include "json/json.h"

namespace VORN {
namespace coretest {

/// The module under which the sample spill carries one recorded error.
inline const std::string kSampleErrorSource = "MapCppReconCuts";
inline const std::string kSampleErrorMessage = "MapCppReconCuts::_process: sample error";

/// A TOF event with one space point at TOF0 at `tof0_time` and one at TOF1 at
/// `tof1_time`, none at TOF2.
inline TOFEvent* MakeSampleTOFEvent(double tof0_time, double tof1_time) {
  auto* event = new TOFEvent();
  event->SpacePoints().TOF0SpacePoints().emplace_back(tof0_time, 0, 4, 5);
  event->SpacePoints().TOF1SpacePoints().emplace_back(tof1_time, 1, 3, 2);
  return event;
}

/// A SciFi event with one fitted track in tracker 0 (two points, the second at the
/// reference station 5, plane 2) and one five-hit pattern-recognition track.
/// Integral coordinates and a negative zero are there on purpose: they are the values
/// that text round trips tend to turn into integers or unsigned zeros.
inline SciFiEvent* MakeSampleSciFiEvent() {
  SciFiTrack track;
  track.SetTracker(0);
  track.SetPValue(0.35);
  track.SetCharge(-1);
  track.GetTrackPoints().emplace_back(0, 1, 0, ThreeVector(-0., 2.5, 1100.),
                                      ThreeVector(1.25, -3.5, 139.75));
  track.GetTrackPoints().emplace_back(0, 5, 2, ThreeVector(12.125, -7., 0.),
                                      ThreeVector(0.5, 0.1, 140.));
  SciFiPRTrack pr_track;
  pr_track.SetTracker(0);
  for (int station = 1; station <= 5; ++station) {
    pr_track.GetSpacePoints().emplace_back(0.5 * station, -1. * station, 350. * station);
  }
  auto* event = new SciFiEvent();
  event->GetTracks().push_back(track);
  event->GetPRTracks().push_back(pr_track);
  return event;
}

/// Three results: "TOF0" passed at 1, "track_p_value" passed at 0.02f (a float with no
/// exact double twin), "TOFDT" failed at +inf.
inline ReconCutArray* MakeSampleCuts() {
  auto* cuts = new ReconCutArray();
  cuts->push_back(new ReconCutDataBase("TOF0", "TOF0==1", true, 1.f));
  cuts->push_back(new ReconCutDataBase("track_p_value", "track_p_value>0.02", true, 0.02f));
  cuts->push_back(new ReconCutDataBase("TOFDT", "TOFDT>=27 && TOFDT <=32.5", false,
                                       std::numeric_limits<float>::infinity()));
  return cuts;
}

/// A physics spill (run 7, spill 42, DAQ data with 4 triggers) with four events:
/// [0] TOF, SciFi and the sample cuts; [1] nothing, no cut list; [2] TOF only and an
/// empty cut list; [3] TOF and SciFi, no cut list. One error is recorded under
/// kSampleErrorSource.
inline std::unique_ptr<Spill> MakeSampleSpill() {
  auto spill = std::make_unique<Spill>();
  spill->SetRunNumber(7);
  spill->SetSpillNumber(42);
  spill->SetDaqEventType("physics_event");
  auto* daq = new DAQData();
  daq->SetTriggerCount(4);
  spill->SetDAQData(daq);

  auto* events = new ReconEventPArray();
  spill->SetReconEvents(events);
  for (int number = 0; number < 4; ++number) {
    events->push_back(new ReconEvent());
    events->back()->SetEventNumber(number);
  }
  (*events)[0]->SetTOFEvent(MakeSampleTOFEvent(10., 41.375));
  (*events)[0]->SetSciFiEvent(MakeSampleSciFiEvent());
  (*events)[0]->SetCutsList(MakeSampleCuts());
  (*events)[2]->SetTOFEvent(MakeSampleTOFEvent(5.5, 37.));
  (*events)[2]->SetCutsList(new ReconCutArray());
  (*events)[3]->SetTOFEvent(MakeSampleTOFEvent(1.75, 33.25));
  (*events)[3]->SetSciFiEvent(MakeSampleSciFiEvent());

  spill->AddError(kSampleErrorSource, kSampleErrorMessage);
  return spill;
}

/// A Data owning MakeSampleSpill().
inline std::unique_ptr<Data> MakeSampleData() {
  auto data = std::make_unique<Data>();
  data->SetSpill(MakeSampleSpill().release());
  return data;
}

/// The spill document of `data`, as CppJsonSpillConverter writes it.
inline Json::Value DocumentOf(const Data& data) {
  std::unique_ptr<Json::Value> doc(CppJsonSpillConverter().convert(&data));
  return *doc;
}

}  // namespace coretest
}  // namespace VORN

#endif
