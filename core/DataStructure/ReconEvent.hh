#ifndef VORN_DATASTRUCTURE_RECONEVENT_HH
#define VORN_DATASTRUCTURE_RECONEVENT_HH

#include <vector>

#include "Rtypes.h"
#include "core/DataStructure/ReconCutDataBase.hh"
#include "core/DataStructure/SciFiEvent.hh"
#include "core/DataStructure/TOFEvent.hh"

namespace VORN {

using ReconCutArray = std::vector<ReconCutDataBase*>;

/// One reconstructed particle event: its detector data and the cut results attached to it.
/// Owns its TOF event, its SciFi event, its cut list and every record in that list.
class ReconEvent {
 public:
  ReconEvent() = default;
  ReconEvent(const ReconEvent& other);
  ReconEvent& operator=(const ReconEvent& other);
  virtual ~ReconEvent();

  int GetEventNumber() const { return _event_number; }
  void SetEventNumber(int number) { _event_number = number; }

  /// The TOF event, or null when there is none.
  TOFEvent* GetTOFEvent() const { return _tof_event; }
  /// Takes ownership of `event`; deletes the previous one.
  void SetTOFEvent(TOFEvent* event);

  /// The SciFi event, or null when there is none.
  SciFiEvent* GetSciFiEvent() const { return _scifi_event; }
  /// Takes ownership of `event`; deletes the previous one.
  void SetSciFiEvent(SciFiEvent* event);

  /// The cut results, or null until a list has been set.
  ReconCutArray* GetCutsList() const { return _cuts_list; }
  /// Takes ownership of `cuts` and its records; deletes the previous list and its records
  /// (records of plain cut results are kept for the selection to fill again, see
  /// detail/SpareCutRecords).
  void SetCutsList(ReconCutArray* cuts);

 private:
  void Clear();

  int _event_number = 0;
  TOFEvent* _tof_event = nullptr;
  SciFiEvent* _scifi_event = nullptr;
  ReconCutArray* _cuts_list = nullptr;

  ClassDef(ReconEvent, 1)
};

}  // namespace VORN

#endif
