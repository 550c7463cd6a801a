#ifndef VORN_DATASTRUCTURE_SPILL_HH
#define VORN_DATASTRUCTURE_SPILL_HH

#include <map>
#include <string>
#include <vector>

#include "Rtypes.h"
#include "core/DataStructure/ReconEvent.hh"

namespace VORN {

/// Data-acquisition summary of a spill; its presence marks a spill that the DAQ read out.
class DAQData {
 public:
  DAQData() = default;
  virtual ~DAQData() = default;

  /// Number of particle triggers recorded in the spill.
  int GetTriggerCount() const { return _trigger_count; }
  void SetTriggerCount(int count) { _trigger_count = count; }

 private:
  int _trigger_count = 0;

  ClassDef(DAQData, 1)
};

using ReconEventPArray = std::vector<ReconEvent*>;
/// Errors recorded while processing, by the name of the module that recorded them.
using ErrorsMap = std::map<std::string, std::vector<std::string>>;

/// One beam spill: its numbers, DAQ summary, reconstructed events and recorded errors.
/// Owns its DAQ data, its event list and every event in it.
class Spill {
 public:
  /// An empty spill: no DAQ data, no event list, no errors.
  Spill() = default;
  Spill(const Spill& other);
  Spill& operator=(const Spill& other);
  virtual ~Spill();

  int GetRunNumber() const { return _run_number; }
  void SetRunNumber(int run) { _run_number = run; }
  int GetSpillNumber() const { return _spill_number; }
  void SetSpillNumber(int spill) { _spill_number = spill; }

  /// "physics_event" for a spill of beam data; other texts for calibration and
  /// start or end of run markers.
  const std::string& GetDaqEventType() const { return _daq_event_type; }
  void SetDaqEventType(const std::string& type) { _daq_event_type = type; }

  /// The DAQ summary, or null when the spill has none.
  DAQData* GetDAQData() const { return _daq_data; }
  /// Takes ownership of `daq`; deletes the previous one.
  void SetDAQData(DAQData* daq);

  /// The reconstructed events, or null when the spill has no list.
  ReconEventPArray* GetReconEvents() const { return _recon_events; }
  /// Takes ownership of `events` and every event in it; deletes the previous list.
  void SetReconEvents(ReconEventPArray* events);

  const ErrorsMap& GetErrors() const { return _errors; }
  void SetErrors(const ErrorsMap& errors) { _errors = errors; }
  /// Appends `message` to the errors recorded under `source`.
  void AddError(const std::string& source, const std::string& message) {
    _errors[source].push_back(message);
  }

 private:
  void Clear();

  int _run_number = 0;
  int _spill_number = 0;
  std::string _daq_event_type;
  DAQData* _daq_data = nullptr;
  ReconEventPArray* _recon_events = nullptr;
  ErrorsMap _errors;

  ClassDef(Spill, 1)
};

}  // namespace VORN

#endif
