#ifndef VORN_CORE_INTERFACE_EVENTMODEL_HH
#define VORN_CORE_INTERFACE_EVENTMODEL_HH

// The parts of the core library's event model that the module reads and writes: the
// spill and its events, the TOF and SciFi data the cuts test, the cut records they
// append, and the five records that the module refuses to convert.

#include "core/DataStructure/Data.hh"
#include "core/DataStructure/ReconCutDataBase.hh"
#include "core/DataStructure/ReconEvent.hh"
#include "core/DataStructure/Records.hh"
#include "core/DataStructure/SciFiEvent.hh"
#include "core/DataStructure/Spill.hh"
#include "core/DataStructure/TOFEvent.hh"
#include "core/DataStructure/ThreeVector.hh"

#endif
