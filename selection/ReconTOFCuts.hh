#ifndef VORN_SELECTION_RECONTOFCUTS_HH
#define VORN_SELECTION_RECONTOFCUTS_HH

#include <limits>
#include <string>

#include "json/json.h"
#include "selection/ReconCutBase.hh"

namespace VORN {

/// Time-of-flight cuts: one space point at each of TOF0 and TOF1, and their time
/// difference inside a window; appends "TOF0", "TOF1" and "TOFDT".
class ReconTOFCuts : public ReconCutBase {
 public:
  /// `config` is the `TOF_cuts` section: `dt_min` and `dt_max`, read as float. A null
  /// value gives the widest finite float window.
  explicit ReconTOFCuts(Json::Value config);
  ~ReconTOFCuts() override = default;

  /// Appends the three results; appends nothing to an event without a TOF event.
  void DoCuts(ReconEvent* event) override;

  /// The window of a null section: `dt_min` and `dt_max` as the widest finite floats.
  static constexpr float kDefaultMin = std::numeric_limits<float>::lowest();
  static constexpr float kDefaultMax = std::numeric_limits<float>::max();

 private:
  // The window is fixed at construction, and so is the text of "TOFDT".
  std::string dt_description;
};

}  // namespace VORN

#endif
