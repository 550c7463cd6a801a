// Throughput of the event selection: a born MapCppReconCuts over a spill of realistic
// events, and the cost of writing the cut descriptions with std::ostringstream against
// the formatter the cut sets use.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/DataStructure/Data.hh"
#include "core/Utils/Squeak.hh"
#include "selection/MapCppReconCuts.hh"
#include "selection/ReconCutBase.hh"

namespace {

using namespace VORN;

constexpr int kEventsPerSpill = 1000;
constexpr size_t kResultsPerEvent = 12;
// Spills processed between two refreshes of the pool, which happen outside the timing.
constexpr int kPoolSize = 8;

const char* const kDatacards = R"({"recon_cuts": {
  "TOF_cuts": {"dt_min": 27.0, "dt_max": 35.0},
  "Tracker_cuts": {"min_p_value": 0.02, "TKU_min_mom": 130, "TKU_max_mom": 150,
                   "TKD_min_mom": 50, "TKD_max_mom": 100, "min_mom_loss": 5,
                   "max_mom_loss": 43.4, "mom_correction": 0, "min_mass": 99,
                   "max_mass": 110}}})";

// A muon-like event: one space point at each of TOF0 and TOF1; one fitted track with a
// point on every plane of both trackers (5 stations of 3 planes each); one
// pattern-recognition track of 5 hits in each tracker.
ReconEvent* MakeRealisticEvent(std::mt19937& random) {
  std::uniform_real_distribution<double> momentum(125., 155.);
  std::uniform_real_distribution<double> flight_time(30.5, 32.5);
  std::uniform_real_distribution<double> p_value(0., 1.);
  std::normal_distribution<double> transverse(0., 20.);

  auto* event = new ReconEvent();
  const double t0 = 1000. + p_value(random);
  TOFEventSpacePoint space_points;
  space_points.TOF0SpacePoints().emplace_back(t0, 0, 4, 5);
  space_points.TOF1SpacePoints().emplace_back(t0 + flight_time(random), 1, 3, 3);
  auto* tof = new TOFEvent();
  tof->SetTOFEventSpacePoint(space_points);
  event->SetTOFEvent(tof);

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
  auto* scifi = new SciFiEvent();
  scifi->SetTracks({track});
  scifi->SetPRTracks(pr_tracks);
  event->SetSciFiEvent(scifi);
  return event;
}

std::unique_ptr<Data> MakeRealisticSpill() {
  std::mt19937 random(20240611);
  auto* events = new ReconEventPArray();
  for (int i = 0; i < kEventsPerSpill; ++i) events->push_back(MakeRealisticEvent(random));
  auto* spill = new Spill();
  spill->SetDaqEventType("physics_event");
  spill->SetDAQData(new DAQData());
  spill->SetReconEvents(events);
  auto data = std::make_unique<Data>();
  data->SetSpill(spill);
  return data;
}

void ClearCutLists(Data& data) {
  for (ReconEvent* event : *data.GetSpill()->GetReconEvents()) event->SetCutsList(nullptr);
}

// Whether every event carries exactly the records of one pass of the mapper.
bool HasOnePassOfResults(const Data& data) {
  for (const ReconEvent* event : *data.GetSpill()->GetReconEvents()) {
    const ReconCutArray* cuts = event->GetCutsList();
    if (cuts == nullptr || cuts->size() != kResultsPerEvent ||
        cuts->front()->GetCutName() != "TOF0" || cuts->back()->GetCutName() != "good_particle") {
      return false;
    }
  }
  return true;
}

void BM_MapperProcess(benchmark::State& state) {
  Squeak::setOutput(Squeak::warning, nullptr);
  MapCppReconCuts mapper;
  mapper.birth(kDatacards);
  const std::unique_ptr<Data> original = MakeRealisticSpill();
  std::vector<std::unique_ptr<Data>> pool;
  for (int i = 0; i < kPoolSize; ++i) pool.push_back(std::make_unique<Data>(*original));

  size_t next = 0;
  for (auto _ : state) {
    if (next == pool.size()) {
      state.PauseTiming();
      for (const auto& data : pool) ClearCutLists(*data);
      next = 0;
      state.ResumeTiming();
    }
    mapper.process(pool[next++].get());
  }
  for (size_t i = 0; i < next; ++i) {
    if (!HasOnePassOfResults(*pool[i])) {
      state.SkipWithError("an event does not hold the 12 results of one pass");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kEventsPerSpill);
  Squeak::reset();
}
BENCHMARK(BM_MapperProcess)->Unit(benchmark::kMicrosecond);

// ---- Descriptions alone: the six texts with numbers that one event's results carry. ----

struct DescriptionNumbers {
  float dt_min = 27.f, dt_max = 35.f, min_p_value = 0.02f;
  float TKU_min = 130.f, TKU_max = 150.f, TKD_min = 50.f, TKD_max = 100.f;
  float min_mass = 99.f, max_mass = 110.f;
  float low_beta_gamma, high_beta_gamma;  // differ from event to event
};

std::vector<DescriptionNumbers> PerEventNumbers() {
  std::mt19937 random(20240611);
  std::uniform_real_distribution<double> momentum(125., 155.);
  std::vector<DescriptionNumbers> numbers(kEventsPerSpill);
  for (DescriptionNumbers& n : numbers) {
    const float p = static_cast<float>(momentum(random));
    n.low_beta_gamma = static_cast<float>(static_cast<double>(p + 5.f) / 105.6583715);
    n.high_beta_gamma = static_cast<float>(static_cast<double>(p + 43.4f) / 105.6583715);
  }
  return numbers;
}

std::string StreamText(const char* before, float low, const char* between, float high) {
  std::ostringstream text;
  text << before << static_cast<double>(low) << between << static_cast<double>(high);
  return text.str();
}

std::string StreamText(const char* before, float number) {
  std::ostringstream text;
  text << before << static_cast<double>(number);
  return text.str();
}

std::string AppendText(const char* before, float low, const char* between, float high) {
  std::string text = before;
  ReconCutBase::AppendNumber(text, low);
  text += between;
  ReconCutBase::AppendNumber(text, high);
  return text;
}

std::string AppendText(const char* before, float number) {
  std::string text = before;
  ReconCutBase::AppendNumber(text, number);
  return text;
}

template <typename Window, typename Single>
void WriteDescriptions(const DescriptionNumbers& n, Window window, Single single,
                       std::vector<std::string>& out) {
  out.clear();
  out.push_back(window("TOFDT>=", n.dt_min, " && TOFDT <=", n.dt_max));
  out.push_back(single("track_p_value>", n.min_p_value));
  out.push_back(window("TKU_mom>=", n.TKU_min, "&&TKU_mom<=", n.TKU_max));
  out.push_back(window("TKD_mom>=", n.TKD_min, "&&TKD_mom<=", n.TKD_max));
  out.push_back(window("beta_gamma_tof>=", n.low_beta_gamma, "&&beta_gamma_tof<=",
                       n.high_beta_gamma));
  out.push_back(window("mass>=", n.min_mass, "&&mass<=", n.max_mass));
}

template <bool kUseStream>
void BM_Descriptions(benchmark::State& state) {
  const std::vector<DescriptionNumbers> numbers = PerEventNumbers();
  using WindowFn = std::string (*)(const char*, float, const char*, float);
  using SingleFn = std::string (*)(const char*, float);
  const WindowFn window = kUseStream ? WindowFn(&StreamText) : WindowFn(&AppendText);
  const SingleFn single = kUseStream ? SingleFn(&StreamText) : SingleFn(&AppendText);

  // Both ways must write the same texts.
  std::vector<std::string> streamed, appended;
  for (const DescriptionNumbers& n : numbers) {
    WriteDescriptions(n, WindowFn(&StreamText), SingleFn(&StreamText), streamed);
    WriteDescriptions(n, WindowFn(&AppendText), SingleFn(&AppendText), appended);
    if (streamed != appended) {
      state.SkipWithError("the formatter and std::ostringstream disagree");
      return;
    }
  }

  std::vector<std::string> texts;
  texts.reserve(6);
  for (auto _ : state) {
    for (const DescriptionNumbers& n : numbers) {
      WriteDescriptions(n, window, single, texts);
      benchmark::DoNotOptimize(texts.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kEventsPerSpill);
}
BENCHMARK_TEMPLATE(BM_Descriptions, true)->Name("BM_DescriptionsOstringstream")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Descriptions, false)->Name("BM_DescriptionsToChars")
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
