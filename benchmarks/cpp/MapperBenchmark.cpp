// Throughput of the event selection: a born MapCppReconCuts over a spill of realistic
// events, against the same cut logic with its descriptions written through a new
// std::ostringstream each (StreamedReconCuts). Both must append the same records.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RealisticSpill.hh"
#include "StreamedReconCuts.hh"
#include "core/Utils/JsonWrapper.hh"
#include "core/Utils/Squeak.hh"
#include "selection/MapCppReconCuts.hh"

namespace {

using namespace VORN;
using benchmarks::kEventsPerSpill;

constexpr size_t kResultsPerEvent = 12;
// Spills processed between two refreshes of the pool, which happen outside the timing.
constexpr int kPoolSize = 8;

void ClearCutLists(Data& data) {
  for (ReconEvent* event : *data.GetSpill()->GetReconEvents()) event->SetCutsList(nullptr);
}

// Whether every event carries exactly the records of one pass of the cut sets.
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

bool SameRecord(const ReconCutDataBase& a, const ReconCutDataBase& b) {
  const float value_a = a.GetCutValue();
  const float value_b = b.GetCutValue();
  return a.GetCutName() == b.GetCutName() && a.GetCutDescription() == b.GetCutDescription() &&
         a.GetCutPassed() == b.GetCutPassed() &&
         std::memcmp(&value_a, &value_b, sizeof(float)) == 0;
}

// Whether the two spills' events hold the same records, to the bit.
bool SameResults(const Data& a, const Data& b) {
  const ReconEventPArray& events_a = *a.GetSpill()->GetReconEvents();
  const ReconEventPArray& events_b = *b.GetSpill()->GetReconEvents();
  if (events_a.size() != events_b.size()) return false;
  for (size_t i = 0; i < events_a.size(); ++i) {
    const ReconCutArray& cuts_a = *events_a[i]->GetCutsList();
    const ReconCutArray& cuts_b = *events_b[i]->GetCutsList();
    if (cuts_a.size() != cuts_b.size()) return false;
    for (size_t j = 0; j < cuts_a.size(); ++j) {
      if (!SameRecord(*cuts_a[j], *cuts_b[j])) return false;
    }
  }
  return true;
}

// Runs `mapper.process` on one spill per iteration, from a pool of copies whose cut
// lists are cleared outside the timing.
template <typename Mapper>
void RunOverPool(benchmark::State& state, const Mapper& mapper) {
  const std::unique_ptr<Data> original = benchmarks::MakeRealisticSpill();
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
}

void BM_MapperProcess(benchmark::State& state) {
  Squeak::setOutput(Squeak::warning, nullptr);
  MapCppReconCuts mapper;
  mapper.birth(benchmarks::kDatacards);
  RunOverPool(state, mapper);
  Squeak::reset();
}
BENCHMARK(BM_MapperProcess)->Unit(benchmark::kMicrosecond);

void BM_MapperProcessOstringstream(benchmark::State& state) {
  Squeak::setOutput(Squeak::warning, nullptr);
  MapCppReconCuts mapper;
  mapper.birth(benchmarks::kDatacards);
  const benchmarks::StreamedReconCuts streamed(
      JsonWrapper::StringToJson(benchmarks::kDatacards)["recon_cuts"]);
  const std::unique_ptr<Data> by_mapper = benchmarks::MakeRealisticSpill();
  const std::unique_ptr<Data> by_streams = benchmarks::MakeRealisticSpill();
  mapper.process(by_mapper.get());
  streamed.process(by_streams.get());
  Squeak::reset();
  if (!SameResults(*by_mapper, *by_streams)) {
    state.SkipWithError("the ostringstream kernel and the mapper append different records");
    return;
  }
  RunOverPool(state, streamed);
}
BENCHMARK(BM_MapperProcessOstringstream)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
