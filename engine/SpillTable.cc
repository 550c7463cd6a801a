/*
 * Turns a processed spill into a dense table of its cut records. Read works in two passes over the
 * events: the first picks the rows, gathers what the tuned cuts read and registers new names, the
 * second fills cells of row * width + column. MarkMeasured then derives the measured flags and
 * momentum losses from the filled cells. The CutNames passed in is shared from spill to spill, so
 * a column keeps its place once given and the width can only grow.
 */
#include "engine/SpillTable.hh"

#include <algorithm>
#include <optional>

#include "engine/CutMeaning.hh"
#include "selection/ReconTrackerCuts.hh"
#include "selection/TOFTimeDifference.hh"

namespace VORN {
namespace engine {

namespace {
const char kModule[] = "MapCppReconCuts";
const char kPhysics[] = "physics_event";
const char kSummaryCut[] = "good_particle";
}  // namespace

std::size_t CutNames::Column(const std::string& name) {
  // A run meets a dozen names, so a linear search beats a map.
  for (std::size_t i = 0; i < _names.size(); ++i) {
    if (_names[i] == name) return i;
  }
  _names.push_back(name);
  return _names.size() - 1;
}

long CutNames::Find(const std::string& name) const {
  for (std::size_t i = 0; i < _names.size(); ++i) {
    if (_names[i] == name) return static_cast<long>(i);
  }
  return -1;
}

std::vector<std::string> ModuleErrors(const Data& data) {
  const Spill* spill = data.GetSpill();
  if (spill == nullptr) return {};
  const auto found = spill->GetErrors().find(kModule);
  if (found == spill->GetErrors().end()) return {};
  return found->second;
}

// Names are matched by a linear search, and a name found again is skipped, which is what keeps the
// description of its first record.
std::vector<std::pair<std::string, std::string>> CutDescriptions(const Data& data) {
  std::vector<std::pair<std::string, std::string>> descriptions;
  const Spill* spill = data.GetSpill();
  if (spill == nullptr || spill->GetReconEvents() == nullptr) return descriptions;
  for (const ReconEvent* event : *spill->GetReconEvents()) {
    if (event == nullptr || event->GetCutsList() == nullptr) continue;
    for (const ReconCutDataBase* cut : *event->GetCutsList()) {
      if (cut == nullptr) continue;
      const auto known = std::find_if(
          descriptions.begin(), descriptions.end(),
          [&](const auto& entry) { return entry.first == cut->GetCutName(); });
      if (known == descriptions.end()) {
        descriptions.emplace_back(cut->GetCutName(), cut->GetCutDescription());
      }
    }
  }
  return descriptions;
}

void SpillTable::Read(const Data& data, CutNames& names) {
  event_numbers.clear();
  judged.clear();
  passed.clear();
  values.clear();
  measured.clear();
  mom_loss.clear();
  time_differences.clear();
  TKU_momenta.clear();
  TKD_momenta.clear();
  TKU_counts.clear();
  TKD_counts.clear();
  errors = ModuleErrors(data);
  const Spill* spill = data.GetSpill();
  run_number = spill ? spill->GetRunNumber() : 0;
  spill_number = spill ? spill->GetSpillNumber() : 0;
  daq_event_type = spill ? spill->GetDaqEventType() : std::string();
  has_daq_data = spill && spill->GetDAQData() != nullptr;
  selected = has_daq_data && daq_event_type == kPhysics;
  // Set before the early return too, so that a spill without events is a table of 0 rows by the
  // names known so far.
  width = names.Size();
  if (spill == nullptr || spill->GetReconEvents() == nullptr) return;
  const ReconEventPArray& events = *spill->GetReconEvents();

  std::vector<const ReconCutArray*> rows;
  std::vector<float> upstream_momenta;
  for (const ReconEvent* event : events) {
    if (event == nullptr || event->GetCutsList() == nullptr || event->GetCutsList()->empty()) {
      continue;
    }
    rows.push_back(event->GetCutsList());
    const TOFEvent* tof = event->GetTOFEvent();
    const std::optional<double> dt =
        tof != nullptr ? SinglePointTimeDifference(tof->SpacePoints()) : std::nullopt;
    time_differences.push_back(dt ? *dt : 0.);
    const std::size_t TKU_before = TKU_momenta.size();
    const std::size_t TKD_before = TKD_momenta.size();
    if (const SciFiEvent* scifi = event->GetSciFiEvent(); scifi != nullptr) {
      ReconTrackerCuts::ReferenceMomenta(scifi->GetTracks(), TKU_momenta, TKD_momenta);
    }
    TKU_counts.push_back(static_cast<std::uint32_t>(TKU_momenta.size() - TKU_before));
    TKD_counts.push_back(static_cast<std::uint32_t>(TKD_momenta.size() - TKD_before));
    // The size check matters: for an event that added no momentum, back() would be that of an
    // earlier event, or undefined on an empty vector.
    upstream_momenta.push_back(TKU_momenta.size() > TKU_before ? TKU_momenta.back() : 0.f);
    event_numbers.push_back(event->GetEventNumber());
    // All names are registered before any cell is laid out, since a column added later would shift
    // every row * width offset.
    for (const ReconCutDataBase* cut : *event->GetCutsList()) {
      if (cut != nullptr) names.Column(cut->GetCutName());
    }
  }
  width = names.Size();
  judged.assign(rows.size() * width, 0);
  passed.assign(rows.size() * width, 0);
  values.assign(rows.size() * width, 0.f);
  for (std::size_t row = 0; row < rows.size(); ++row) {
    for (const ReconCutDataBase* cut : *rows[row]) {
      if (cut == nullptr) continue;
      const std::size_t cell = row * width + names.Column(cut->GetCutName());
      // The judged flag doubles as the mark of a filled cell. With records A=1, A=0,
      // good_particle=0, good_particle=1, the A cell keeps 1 and the good_particle cell ends at 1.
      if (judged[cell] != 0 && cut->GetCutName() != kSummaryCut) continue;
      judged[cell] = 1;
      passed[cell] = cut->GetCutPassed() ? 1 : 0;
      values[cell] = cut->GetCutValue();
    }
  }
  measured.assign(rows.size() * width, 0);
  mom_loss.assign(rows.size(), 0.f);
  // The cells point into the vectors above, which must not be resized until MarkMeasured returns.
  const TableCells cells{names.Names(), rows.size(), width, judged.data(), passed.data(),
                         values.data()};
  MarkMeasured(cells, upstream_momenta.data(), measured.data(), mom_loss.data());
}

}  // namespace engine
}  // namespace VORN
