#ifndef VORN_SELECTION_MAPCPPRECONCUTS_HH
#define VORN_SELECTION_MAPCPPRECONCUTS_HH

#include <memory>
#include <string>
#include <vector>

#include "core/DataStructure/Data.hh"
#include "framework/MapBase.hh"
#include "json/json.h"
#include "selection/ReconCutBase.hh"

namespace VORN {

/// The event-selection map: born from the `recon_cuts` datacards, it runs the
/// time-of-flight, tracker and good-particle cut sets on every reconstructed event
/// of a physics spill, appending their results to each event's cut list.
class MapCppReconCuts : public MapBase<Data> {
 public:
  /// Not born: no cut set registered.
  MapCppReconCuts();
  /// Deletes the cut sets, in registry order, and the registry.
  ~MapCppReconCuts() override;

  MapCppReconCuts(const MapCppReconCuts&) = delete;
  MapCppReconCuts& operator=(const MapCppReconCuts&) = delete;

 protected:
  /// Replaces the registered cut sets with ones built from the `recon_cuts` object of
  /// `config`: TOF_cuts, Tracker_cuts, Misc_cuts in that order; a missing section
  /// gets a warning and its set's defaults. The new sets are built first and replace
  /// the old ones only when all three are built. A birth that fails leaves the sets of
  /// an earlier birth in place; on a mapper with none, the sets built before the
  /// failure are registered, and when that is none at all, _process refuses physics
  /// spills until a birth succeeds. A text that does not parse changes nothing.
  void _birth(const std::string& config) override;
  /// Does nothing.
  void _death() override;
  /// Runs every registered cut set, in order, on each reconstructed event of a
  /// physics spill, giving an event without a cut list an empty one first. Spills
  /// without DAQ data or of another DAQ event type are left alone. Throws
  /// Exceptions::Exception for a null `data`, and, leaving the spill unchanged, for a
  /// physics spill when a refused birth has left no cut set registered.
  void _process(Data* data) const override;

 private:
  using CutSets = std::vector<std::unique_ptr<ReconCutBase>>;

  void DeleteCutSets();
  /// Appends `built`, in order, to the registry, which then owns them.
  void Register(CutSets built);
  /// What a refused birth leaves: see _birth. `reason` is the failure's text.
  void Refuse(CutSets built, const std::string& reason);

  Json::Value config_json;
  Json::Value recon_cuts_json;
  std::vector<ReconCutBase*>* cut_sets;
  /// Why the last birth was refused, while that refusal left no cut set registered;
  /// empty otherwise (never born, or born).
  std::string refused_birth;
};

}  // namespace VORN

#endif
