/*
 * Carries out an event's sole ownership of its detector parts and cut list. Copies are deep, so
 * two events never share a part. Clear and the setters free old parts, cut lists going through
 * DeleteCuts.
 */
#include "core/DataStructure/ReconEvent.hh"

#include "core/DataStructure/detail/SpareCutRecords.hh"

namespace VORN {

namespace {

ReconCutArray* CopyCuts(const ReconCutArray* cuts) {
  if (cuts == nullptr) return nullptr;
  auto* copy = new ReconCutArray();
  copy->reserve(cuts->size());
  try {
    for (const ReconCutDataBase* cut : *cuts) {
      // Null entries stay null, keeping positions; the earlier reserve means push_back cannot
      // reallocate and throw, losing the new record.
      copy->push_back(cut ? new ReconCutDataBase(*cut) : nullptr);
    }
  } catch (...) {
    for (ReconCutDataBase* cut : *copy) delete cut;
    delete copy;
    throw;
  }
  return copy;
}

// The records are deleted, or kept for the selection to fill again.
void DeleteCuts(ReconCutArray* cuts) {
  if (cuts == nullptr) return;
  // Recycle empties the list, leaving only the vector to delete.
  detail::SpareCutRecords::Recycle(*cuts);
  delete cuts;
}

}  // namespace

ReconEvent::ReconEvent(const ReconEvent& other) : _event_number(other._event_number) {
  try {
    if (other._tof_event) _tof_event = new TOFEvent(*other._tof_event);
    if (other._scifi_event) _scifi_event = new SciFiEvent(*other._scifi_event);
    _cuts_list = CopyCuts(other._cuts_list);
  } catch (...) {
    // No destructor runs after a constructor throws; parts not yet copied are still null.
    Clear();
    throw;
  }
}

ReconEvent& ReconEvent::operator=(const ReconEvent& other) {
  if (this == &other) return *this;
  // Copying first leaves this event unchanged on a throw; after the swaps, `copy` frees the old
  // parts.
  ReconEvent copy(other);
  std::swap(_event_number, copy._event_number);
  std::swap(_tof_event, copy._tof_event);
  std::swap(_scifi_event, copy._scifi_event);
  std::swap(_cuts_list, copy._cuts_list);
  return *this;
}

ReconEvent::~ReconEvent() { Clear(); }

void ReconEvent::Clear() {
  delete _tof_event;
  _tof_event = nullptr;
  delete _scifi_event;
  _scifi_event = nullptr;
  DeleteCuts(_cuts_list);
  _cuts_list = nullptr;
}

void ReconEvent::SetTOFEvent(TOFEvent* event) {
  // Setting the held pointer again must not delete it.
  if (event == _tof_event) return;
  delete _tof_event;
  _tof_event = event;
}

void ReconEvent::SetSciFiEvent(SciFiEvent* event) {
  if (event == _scifi_event) return;
  delete _scifi_event;
  _scifi_event = event;
}

void ReconEvent::SetCutsList(ReconCutArray* cuts) {
  if (cuts == _cuts_list) return;
  DeleteCuts(_cuts_list);
  _cuts_list = cuts;
}

}  // namespace VORN
