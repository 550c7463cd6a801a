#ifndef VORN_SELECTION_RECONTRACKERCUTS_HH
#define VORN_SELECTION_RECONTRACKERCUTS_HH

#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "selection/ReconCutBase.hh"

namespace VORN {

/// SciFi tracker cuts: one track and its p-value, one five-hit pattern-recognition
/// track per tracker, momentum windows in both trackers, and momentum-loss and mass
/// cuts from the upstream momentum and the TOF0 to TOF1 time of flight.
class ReconTrackerCuts : public ReconCutBase {
 public:
  /// `section` is the `Tracker_cuts` section; a null value gives every threshold its
  /// default, a present section reads each threshold as float (0 when absent).
  explicit ReconTrackerCuts(Json::Value section);
  /// Builds a fresh base and copies the thresholds.
  ReconTrackerCuts(const ReconTrackerCuts& other);
  /// Copies the thresholds and leaves the base alone.
  ReconTrackerCuts& operator=(const ReconTrackerCuts& other);
  ~ReconTrackerCuts() override = default;

  /// Appends the eight results; appends nothing to an event without a SciFi event.
  void DoCuts(ReconEvent* event) override;

  /// Each threshold's datacards key with its value when the section is absent, in the
  /// order the section documents them.
  static std::vector<std::pair<std::string, float>> DefaultThresholds();

  /// The upstream momentum p that the momentum-loss and mass cuts use: the magnitude of
  /// the last track point at tracker 0's reference station and plane among all
  /// `tracks`, in or out of its window; 0 when there is none.
  static float UpstreamMomentum(const std::vector<SciFiTrack>& tracks);
  /// Appends to `TKU` and `TKD` the momentum magnitude, narrowed to float, of every
  /// point of `tracks` at the reference station and plane of tracker 0 and of tracker 1,
  /// in the order the momentum cuts take them: each tracker's momentum cut passes when
  /// one of them lies in its window, and the last of `TKU` is UpstreamMomentum.
  static void ReferenceMomenta(const std::vector<SciFiTrack>& tracks, std::vector<float>& TKU,
                               std::vector<float>& TKD);
  /// The momentum, MeV/c, lost on the way to tracker 0 by a muon of `beta_gamma` at
  /// the TOFs that reaches it with `p`: beta_gamma * kMuonMass - p, in double. The
  /// momentum-loss cut passes when it lies in [min_mom_loss, max_mom_loss] (up to
  /// rounding: the cut compares beta_gamma with the bounds in float).
  static float MomentumLoss(float beta_gamma, float p);

  /// Muon mass in MeV/c^2: a momentum divided by it is a muon's beta*gamma.
  static constexpr double kMuonMass = 105.6583715;
  /// Flight time from TOF0 to TOF1 at the speed of light, in the unit of
  /// TOFSpacePoint::GetTime.
  static constexpr float kLightFlightTime = 25.48f;

 private:
  /// A threshold: its datacards key, its default and the member that holds it.
  struct ThresholdKey {
    const char* key;
    float fallback;
    float ReconTrackerCuts::*member;
  };
  static const std::vector<ThresholdKey>& ThresholdKeys();

  void CopyThresholds(const ReconTrackerCuts& other);

  // The steps of DoCuts, each appending its results in the order they are stored.
  /// "Single_track" and "Track_p_value".
  void AppendTrackCuts(ReconCutArray& cuts, const std::vector<SciFiTrack>& tracks) const;
  /// "TKU_hits" and "TKD_hits" from the pattern-recognition tracks.
  static void AppendHitsCuts(ReconCutArray& cuts, const std::vector<SciFiPRTrack>& pr_tracks);
  /// "TKU_mom_cut" and "TKD_mom_cut" from the reference-plane points of every track;
  /// returns the last upstream momentum seen there, 0 when there is none.
  float AppendMomentumCuts(ReconCutArray& cuts, const std::vector<SciFiTrack>& tracks) const;
  /// "Mom_loss_cut" and "Mass_cut": the upstream momentum `p` against the TOF0 to TOF1
  /// beta*gamma of `tof_event`, which may be null.
  void AppendTimeOfFlightCuts(ReconCutArray& cuts, const TOFEvent* tof_event, float p) const;

  float min_p_value;
  float TKU_min_mom;
  float TKU_max_mom;
  float TKD_min_mom;
  float TKD_max_mom;
  float min_mom_loss;
  float max_mom_loss;
  float mom_correction;
  float min_mass;
  float max_mass;

  // Texts of the results whose numbers are thresholds, fixed with them.
  std::string p_value_description;
  std::string TKU_mom_description;
  std::string TKD_mom_description;
  std::string mass_description;
};

}  // namespace VORN

#endif
