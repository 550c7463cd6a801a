#ifndef VORN_CONVERTER_SPILLSTRINGS_HH
#define VORN_CONVERTER_SPILLSTRINGS_HH

#include <string>

#include "core/DataStructure/Spill.hh"

namespace VORN {

/// Checks that every string of `spill` (its DAQ event type, the names and texts of its
/// recorded errors, the names and descriptions of its cut results) is valid UTF-8, as
/// JSON text and Python need. Throws Exceptions::Exception with `location` for the
/// first that is not, naming it by its path in the spill document, as in "Bad spill
/// at recon_events[3].cuts[0].name: not valid UTF-8". A spill read from text always
/// passes; one made in C++ or read from a ROOT file may not.
void CheckSpillStrings(const Spill& spill, const char* location);

}  // namespace VORN

#endif
