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
  /// gets a warning and its set's defaults. A failure leaves the sets built before it.
  void _birth(const std::string& config) override;
  /// Does nothing.
  void _death() override;
  /// Runs every registered cut set, in order, on each reconstructed event of a
  /// physics spill, giving an event without a cut list an empty one first. Spills
  /// without DAQ data or of another DAQ event type are left alone. Throws
  /// Exceptions::Exception for a null `data`.
  void _process(Data* data) const override;

 private:
  void DeleteCutSets();
  /// Appends `cut_set` to the registry, which then owns it.
  void Register(std::unique_ptr<ReconCutBase> cut_set);

  Json::Value config_json;
  Json::Value recon_cuts_json;
  std::vector<ReconCutBase*>* cut_sets;
};

}  // namespace VORN

#endif
