#ifndef VORN_ENGINE_RUNHOOKS_HH
#define VORN_ENGINE_RUNHOOKS_HH

// What a native run asks of its caller while it runs.

#include <string>
#include <vector>

#include "engine/RunTypes.hh"
#include "engine/SpillTable.hh"

namespace VORN {
namespace engine {

/// What to make of a line that the core library could not read as a spill.
struct LineVerdict {
  enum Kind {
    kBlank,    ///< nothing to read: skip it
    kProblem,  ///< not a spill document: `text` says why
    kText,     ///< a document to hand to the module as `text`, which records what is wrong
  };
  Kind kind = kProblem;
  std::string text;
  std::vector<std::string> prior_errors;  ///< the module's errors the document holds
};

/// What a run asks of its caller. The default examines lines without any help (a
/// line the core library cannot read is a problem) and never stops the run.
class RunHooks {
 public:
  virtual ~RunHooks() = default;
  /// Called for each non-blank line that is no readable spill; `line` is the line as
  /// read, line end removed.
  virtual LineVerdict Examine(const std::string& location, const std::string& line);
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
