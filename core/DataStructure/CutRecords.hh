#ifndef VORN_DATASTRUCTURE_CUTRECORDS_HH
#define VORN_DATASTRUCTURE_CUTRECORDS_HH

// Operations on the cut records that a spill's events carry, for hosts that process
// spills which have been through a selection before.

#include <cstddef>
#include <string>
#include <vector>

#include "core/DataStructure/Spill.hh"

namespace VORN {

/// Removes and deletes every record whose name is one of `names` from the cut list of
/// every event of `spill`; other records, null entries among them, keep their order.
/// A list left empty stays an empty list. Returns how many events lost at least one
/// record.
std::size_t RemoveCutRecords(Spill& spill, const std::vector<std::string>& names);

/// How many events of `spill` hold at least one record whose name is one of `names`.
std::size_t CountEventsWithCutRecords(const Spill& spill, const std::vector<std::string>& names);

}  // namespace VORN

#endif
