/*
 * Gives a spill sole ownership of its DAQ data, event list and events. Copying goes down through
 * each event's own copy constructor, and replaced or abandoned parts are freed together with what
 * they hold.
 */
#include "core/DataStructure/Spill.hh"

namespace VORN {

namespace {

void DeleteEvents(ReconEventPArray* events) {
  if (events == nullptr) return;
  for (ReconEvent* event : *events) delete event;
  delete events;
}

ReconEventPArray* CopyEvents(const ReconEventPArray* events) {
  if (events == nullptr) return nullptr;
  auto* copy = new ReconEventPArray();
  try {
    copy->reserve(events->size());
    for (const ReconEvent* event : *events) {
      copy->push_back(event ? new ReconEvent(*event) : nullptr);
    }
  } catch (...) {
    // Frees the events copied before the failure as well as the list; reserve is inside the try,
    // so its failure is covered too.
    DeleteEvents(copy);
    throw;
  }
  return copy;
}

}  // namespace

Spill::Spill(const Spill& other)
    : _run_number(other._run_number),
      _spill_number(other._spill_number),
      _daq_event_type(other._daq_event_type),
      _errors(other._errors) {
  try {
    if (other._daq_data) _daq_data = new DAQData(*other._daq_data);
    _recon_events = CopyEvents(other._recon_events);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the DAQ copy would leak without
    // this.
    Clear();
    throw;
  }
}

Spill& Spill::operator=(const Spill& other) {
  if (this == &other) return *this;
  Spill copy(other);
  std::swap(_run_number, copy._run_number);
  std::swap(_spill_number, copy._spill_number);
  std::swap(_daq_event_type, copy._daq_event_type);
  std::swap(_daq_data, copy._daq_data);
  std::swap(_recon_events, copy._recon_events);
  std::swap(_errors, copy._errors);
  return *this;
}

Spill::~Spill() { Clear(); }

// Frees only the owned pointers; the numbers, event type and errors keep their values.
void Spill::Clear() {
  delete _daq_data;
  _daq_data = nullptr;
  DeleteEvents(_recon_events);
  _recon_events = nullptr;
}

void Spill::SetDAQData(DAQData* daq) {
  if (daq == _daq_data) return;
  delete _daq_data;
  _daq_data = daq;
}

void Spill::SetReconEvents(ReconEventPArray* events) {
  // Without this check, passing the current list would leave a pointer to deleted events.
  if (events == _recon_events) return;
  DeleteEvents(_recon_events);
  _recon_events = events;
}

}  // namespace VORN
