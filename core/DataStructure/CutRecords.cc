/*
 * Deletes or counts cut records by name across the events of a spill. Both functions skip null
 * events and events without a list, and share one match test, so the count is the number of events
 * a removal would change.
 */
#include "core/DataStructure/CutRecords.hh"

#include <algorithm>

namespace VORN {

namespace {

// A null record matches no name, so removal keeps it.
bool Named(const ReconCutDataBase* cut, const std::vector<std::string>& names) {
  return cut != nullptr &&
         std::find(names.begin(), names.end(), cut->GetCutName()) != names.end();
}

}  // namespace

std::size_t RemoveCutRecords(Spill& spill, const std::vector<std::string>& names) {
  ReconEventPArray* events = spill.GetReconEvents();
  if (events == nullptr || names.empty()) return 0;
  std::size_t changed = 0;
  for (ReconEvent* event : *events) {
    if (event == nullptr || event->GetCutsList() == nullptr) continue;
    ReconCutArray& cuts = *event->GetCutsList();
    // The records that stay are moved to the front in their order, the others deleted.
    auto kept = cuts.begin();
    for (ReconCutDataBase*& cut : cuts) {
      if (Named(cut, names)) {
        delete cut;
        cut = nullptr;
      } else {
        *kept++ = cut;
      }
    }
    // With names {A}, the list [A, B, null, A] becomes [B, null]: kept stops at 2 of 4. The erased
    // tail holds only nulls and stale copies of moved pointers, so erasing frees nothing.
    if (kept != cuts.end()) {
      cuts.erase(kept, cuts.end());
      ++changed;
    }
  }
  return changed;
}

std::size_t CountEventsWithCutRecords(const Spill& spill, const std::vector<std::string>& names) {
  const ReconEventPArray* events = spill.GetReconEvents();
  if (events == nullptr) return 0;
  std::size_t count = 0;
  for (const ReconEvent* event : *events) {
    if (event == nullptr || event->GetCutsList() == nullptr) continue;
    const ReconCutArray& cuts = *event->GetCutsList();
    if (std::any_of(cuts.begin(), cuts.end(),
                    [&names](const ReconCutDataBase* cut) { return Named(cut, names); })) {
      ++count;
    }
  }
  return count;
}

}  // namespace VORN
