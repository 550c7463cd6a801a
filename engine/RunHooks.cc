/*
 * Default answers for a caller without hooks: carry on, and ignore the tables.
 */
#include "engine/RunHooks.hh"

namespace VORN {
namespace engine {

bool RunHooks::Poll(const RunProgress&, std::vector<Problem>&) { return true; }

void RunHooks::Tables(const CutNames&, const TableBlock&) {}

}  // namespace engine
}  // namespace VORN
