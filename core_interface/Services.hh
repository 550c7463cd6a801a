#ifndef VORN_CORE_INTERFACE_SERVICES_HH
#define VORN_CORE_INTERFACE_SERVICES_HH

// The core library's services that the module uses: its exceptions, the logger, the
// JSON helpers, the error handler that records exceptions in spills, and the module
// base that hands birth and death to the map.

#include "core/API/ModuleBase.hh"
#include "core/Utils/CppErrorHandler.hh"
#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonWrapper.hh"
#include "core/Utils/Squeak.hh"

#endif
