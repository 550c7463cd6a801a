// The spill that the C++ benchmarks work on: muon-like events of the size that the
// detector writes, made from a fixed seed so that every run sees the same numbers.
#ifndef VORN_BENCHMARKS_REALISTICSPILL_HH
#define VORN_BENCHMARKS_REALISTICSPILL_HH

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "core/DataStructure/Data.hh"

namespace VORN {
namespace benchmarks {

/// Events in the spill of every C++ benchmark.
constexpr int kEventsPerSpill = 1000;

/// Datacards with every threshold of the TOF and tracker sets; the summary set keeps
/// its default list.
inline const char* const kDatacards = R"({"recon_cuts": {
  "TOF_cuts": {"dt_min": 27.0, "dt_max": 35.0},
  "Tracker_cuts": {"min_p_value": 0.02, "TKU_min_mom": 130, "TKU_max_mom": 150,
                   "TKD_min_mom": 50, "TKD_max_mom": 100, "min_mom_loss": 5,
                   "max_mom_loss": 43.4, "mom_correction": 0, "min_mass": 99,
                   "max_mass": 110}}})";

/// A muon-like event: one space point at each of TOF0 and TOF1; one fitted track with
/// a point on every plane of both trackers (5 stations of 3 planes each); one
/// pattern-recognition track of 5 hits in each tracker.
inline ReconEvent* MakeRealisticEvent(int event_number, std::mt19937& random) {
  std::uniform_real_distribution<double> momentum(125., 155.);
  std::uniform_real_distribution<double> flight_time(30.5, 32.5);
  std::uniform_real_distribution<double> p_value(0., 1.);
  std::normal_distribution<double> transverse(0., 20.);

  auto event = std::make_unique<ReconEvent>();
  event->SetEventNumber(event_number);
  const double t0 = 1000. + p_value(random);
  TOFEventSpacePoint space_points;
  space_points.TOF0SpacePoints().emplace_back(t0, 0, 4, 5);
  space_points.TOF1SpacePoints().emplace_back(t0 + flight_time(random), 1, 3, 3);
  auto tof = std::make_unique<TOFEvent>();
  tof->SetTOFEventSpacePoint(space_points);
  event->SetTOFEvent(tof.release());

  const double p_upstream = momentum(random);
  const double p_downstream = p_upstream - 60.;
  SciFiTrack track;
  track.SetPValue(p_value(random));
  for (int tracker = 0; tracker < 2; ++tracker) {
    const double p = tracker == 0 ? p_upstream : p_downstream;
    for (int station = 1; station <= 5; ++station) {
      for (int plane = 0; plane < 3; ++plane) {
        const double px = transverse(random) * 0.1;
        const double py = transverse(random) * 0.1;
        const double pz = std::sqrt(p * p - px * px - py * py);
        track.GetTrackPoints().emplace_back(
            tracker, station, plane,
            ThreeVector(transverse(random), transverse(random), 350. * station + 0.65 * plane),
            ThreeVector(px, py, pz));
      }
    }
  }
  std::vector<SciFiPRTrack> pr_tracks(2);
  for (int tracker = 0; tracker < 2; ++tracker) {
    pr_tracks[tracker].SetTracker(tracker);
    for (int station = 1; station <= 5; ++station) {
      pr_tracks[tracker].GetSpacePoints().emplace_back(transverse(random), transverse(random),
                                                      350. * station);
    }
  }
  auto scifi = std::make_unique<SciFiEvent>();
  scifi->SetTracks({track});
  scifi->SetPRTracks(pr_tracks);
  event->SetSciFiEvent(scifi.release());
  return event.release();
}

/// A physics spill with DAQ data and `events` realistic events.
inline std::unique_ptr<Data> MakeRealisticSpill(int events = kEventsPerSpill) {
  std::mt19937 random(20240611);
  auto list = std::make_unique<ReconEventPArray>();
  list->reserve(events);
  for (int i = 0; i < events; ++i) list->push_back(MakeRealisticEvent(i, random));
  auto spill = std::make_unique<Spill>();
  spill->SetRunNumber(10712);
  spill->SetSpillNumber(1);
  spill->SetDaqEventType("physics_event");
  spill->SetDAQData(new DAQData());
  spill->SetReconEvents(list.release());
  auto data = std::make_unique<Data>();
  data->SetSpill(spill.release());
  return data;
}

}  // namespace benchmarks
}  // namespace VORN

#endif
