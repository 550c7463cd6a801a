#ifndef VORN_ENGINE_RUNHOOKS_HH
#define VORN_ENGINE_RUNHOOKS_HH

// What a native run asks of its caller while it runs.

#include <vector>

#include "engine/RunTypes.hh"
#include "engine/SpillTable.hh"

namespace VORN {
namespace engine {

/// What a run tells its caller, always from the thread that called Run and never from
/// a worker. The default hears nothing and never stops the run.
class RunHooks {
 public:
  virtual ~RunHooks() = default;
  /// Called between spills now and then (every `poll_interval_ms`), and once at the
  /// end, with the problems met since the last call, in input order. Returning false
  /// stops the run after the spill in hand.
  virtual bool Poll(const RunProgress& progress, std::vector<Problem>& problems);
  /// Called, when RunOptions::gather_tables, with the tables of the counted spills
  /// in input order, in blocks of a few thousand rows; the last comes at the end of
  /// the run, before the last Poll. `names` are the run's cut names, of which the
  /// block's columns are the first `block.width`.
  virtual void Tables(const CutNames& names, const TableBlock& block);
};

}  // namespace engine
}  // namespace VORN

#endif
