#ifndef VORN_CORE_INTERFACE_SPILLCONVERTERS_HH
#define VORN_CORE_INTERFACE_SPILLCONVERTERS_HH

// The core library's two converters between a spill document (Json::Value) and Data,
// built on the module's converter base.

#include "core/Converter/CppJsonSpillConverter.hh"
#include "core/Converter/JsonCppSpillConverter.hh"

#endif
