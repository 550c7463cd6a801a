#ifndef VORN_ENGINE_SPILLMAPPER_HH
#define VORN_ENGINE_SPILLMAPPER_HH

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/DataStructure/Data.hh"
#include "selection/MapCppReconCuts.hh"

namespace VORN {
namespace engine {

/// What the module could not record inside a spill; the run reports it as the
/// module's failure, as the Python type reports it as a RuntimeError.
class ModuleFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// One born MapCppReconCuts, driven directly: each spill goes to `_process`, and an
/// exception on the way is recorded inside the spill exactly as `process_pyobj`
/// records it (the map base's HandleException), without any Python object in between.
class SpillMapper : public MapCppReconCuts {
 public:
  /// A mapper born from `datacards`; the birth's exception leaves the constructor.
  explicit SpillMapper(const std::string& datacards);

  /// Processes the spill held by `data` in place. Where the cuts throw, `data` is
  /// replaced by the spill with the error recorded. ModuleFailure when even that fails.
  void Process(std::unique_ptr<Data>& data) const;

  /// Reads `text` as the module reads JSON text handed to it (the tree, then the
  /// spill converter) and processes it; a text that is no readable spill gives an
  /// empty spill holding the error. ModuleFailure as for Process.
  std::unique_ptr<Data> ProcessText(const std::string& text) const;

 private:
  std::unique_ptr<Data> Run(Data* data, const std::string* text) const;
  void Record(Data** result, std::exception* exc) const;
};

/// The names of the records that the module appends to an event it judges, in its
/// order, as a born module writes them (the flat cut_results tree's columns).
std::vector<std::string> ModuleCutNames();

}  // namespace engine
}  // namespace VORN

#endif
