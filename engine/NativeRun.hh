#ifndef VORN_ENGINE_NATIVERUN_HH
#define VORN_ENGINE_NATIVERUN_HH

#include <memory>

#include "engine/RunErrors.hh"
#include "engine/RunHooks.hh"
#include "engine/RunTypes.hh"

namespace VORN {
namespace engine {

/// The whole selection loop of `reconcuts run`: reads each spill of JSON-lines or
/// ROOT files with the core library, runs a born MapCppReconCuts on it, accounts
/// for the cut results, and writes the spill, in input order.
class NativeRun {
 public:
  /// Checks the options and births the mapper; std::exception with the module's
  /// message when it refuses the datacards, std::invalid_argument for bad options.
  explicit NativeRun(RunOptions options);
  ~NativeRun();

  /// Runs over every input once. WriteError when the output cannot be written,
  /// RunFailure when a thread cannot be started (the threads started are joined).
  RunResult Run(RunHooks& hooks);

 private:
  class Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace engine
}  // namespace VORN

#endif
