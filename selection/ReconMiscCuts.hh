#ifndef VORN_SELECTION_RECONMISCCUTS_HH
#define VORN_SELECTION_RECONMISCCUTS_HH

#include <string>
#include <vector>

#include "json/json.h"
#include "selection/ReconCutBase.hh"

namespace VORN {

/// The summary cut "good_particle": passes when every result named in a configured
/// list is in the event's cut list and passed. Runs after the sets it summarises.
class ReconMiscCuts : public ReconCutBase {
 public:
  /// `config` is the `Misc_cuts` section; when present its `good_particle` array is
  /// required (Exceptions::Exception otherwise). A null value gives the default list.
  explicit ReconMiscCuts(Json::Value config);
  /// Builds a fresh base and copies the list.
  ReconMiscCuts(const ReconMiscCuts& other);
  /// Copies the list.
  ReconMiscCuts& operator=(const ReconMiscCuts& other);
  ~ReconMiscCuts() override = default;

  /// Appends "good_particle". A listed name without a record is reported once at
  /// warning level and fails the summary.
  void DoCuts(ReconEvent* event) override;

  /// The `good_particle` list of a null section.
  static std::vector<std::string> DefaultGoodParticle();

 private:
  Json::Value good_particle_cuts;
  // The same names as strings, so that events are judged without converting JSON.
  std::vector<std::string> good_particle_names;
};

}  // namespace VORN

#endif
