#include "selection/ReconTrackerCuts.hh"

#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "selection/TOFTimeDifference.hh"

namespace VORN {

namespace {

// The track point at this station and plane gives a tracker's momentum.
constexpr int kReferenceStation = 5;
constexpr int kReferencePlane = 2;
// Hits that a pattern-recognition track needs.
constexpr int kRequiredHits = 5;
constexpr int kTKU = 0;
constexpr int kTKD = 1;
// Hits value of a tracker whose hits cut does not apply to the event.
constexpr float kNoHits = -1.f;

float Threshold(const Json::Value& section, const char* key, float fallback) {
  return section.isNull() ? fallback : section[key].asFloat();
}

// The text "<quantity>>=<low>&&<quantity><=<high>", written in place: the momentum-loss
// cut writes one for every event, and a string of its own would be one more allocation
// each time.
class WindowText {
 public:
  // The longest quantity named.
  static constexpr std::size_t kLongestQuantity = 14;

  template <std::size_t N>
  WindowText(const char (&quantity)[N], float low, float high) {
    static_assert(N - 1 <= kLongestQuantity, "the quantity's name does not fit");
    const std::string_view name(quantity, N - 1);
    Append(name);
    Append(">=");
    size = static_cast<std::size_t>(ReconCutBase::WriteNumber(text + size, low) - text);
    Append("&&");
    Append(name);
    Append("<=");
    size = static_cast<std::size_t>(ReconCutBase::WriteNumber(text + size, high) - text);
  }

  std::string_view View() const { return std::string_view(text, size); }

 private:
  void Append(std::string_view part) {
    std::memcpy(text + size, part.data(), part.size());
    size += part.size();
  }

  // Both names, both numbers and the six characters of ">=", "&&" and "<=".
  char text[2 * kLongestQuantity + 2 * ReconCutBase::kLongestNumber + 6];
  std::size_t size = 0;
};

// The TOF0 to TOF1 beta of an event with one space point at each station, or none
// where there is no usable time of flight: a zero or NaN time difference, or beta
// outside [0, 1]. beta == 1 goes on and gives an infinite beta*gamma. The tracker
// judges the time difference in float, so it is narrowed before the division.
std::optional<double> TimeOfFlightBeta(const TOFEvent* tof_event) {
  if (tof_event == nullptr) return std::nullopt;
  const std::optional<double> time_difference =
      SinglePointTimeDifference(tof_event->SpacePoints());
  if (!time_difference) return std::nullopt;
  const float dt = static_cast<float>(*time_difference);
  const double beta = dt != 0.f ? static_cast<double>(ReconTrackerCuts::kLightFlightTime / dt) : -1.;
  if (!(beta >= 0. && beta <= 1.)) return std::nullopt;
  return beta;
}

// Momentum seen at the reference plane of one tracker.
struct TrackerMomentum {
  float last = 0.f;
  float in_window = 0.f;
  bool passed = false;

  void Add(float momentum, float low, float high) {
    last = momentum;
    if (low <= momentum && momentum <= high) {
      passed = true;
      in_window = momentum;
    }
  }
  float Value() const { return in_window > 0.f ? in_window : last; }
};

// Calls visit(tracker, momentum) for every point of every track at the reference
// station and plane of tracker 0 or 1, in list order (whatever the number of
// tracks), with the magnitude of its momentum narrowed to float.
template <typename Visit>
void ForEachReferenceMomentum(const std::vector<SciFiTrack>& tracks, Visit visit) {
  for (const SciFiTrack& track : tracks) {
    for (const SciFiTrackPoint& point : track.GetTrackPoints()) {
      if (point.GetPlane() != kReferencePlane || point.GetStation() != kReferenceStation) {
        continue;
      }
      const int tracker = point.GetTracker();
      if (tracker == kTKU || tracker == kTKD) {
        visit(tracker, static_cast<float>(point.GetMomentum().Mag()));
      }
    }
  }
}

}  // namespace

const std::vector<ReconTrackerCuts::ThresholdKey>& ReconTrackerCuts::ThresholdKeys() {
  // Datacard keys: part of the interface.
  static const std::vector<ThresholdKey> keys = {
      {"min_p_value", 0.02f, &ReconTrackerCuts::min_p_value},
      {"TKU_min_mom", 130.f, &ReconTrackerCuts::TKU_min_mom},
      {"TKU_max_mom", 150.f, &ReconTrackerCuts::TKU_max_mom},
      {"TKD_min_mom", 50.f, &ReconTrackerCuts::TKD_min_mom},
      {"TKD_max_mom", 100.f, &ReconTrackerCuts::TKD_max_mom},
      {"min_mom_loss", 5.f, &ReconTrackerCuts::min_mom_loss},
      {"max_mom_loss", 43.4f, &ReconTrackerCuts::max_mom_loss},
      {"mom_correction", 0.f, &ReconTrackerCuts::mom_correction},
      {"min_mass", 99.f, &ReconTrackerCuts::min_mass},
      {"max_mass", 110.f, &ReconTrackerCuts::max_mass},
  };
  return keys;
}

std::vector<std::pair<std::string, float>> ReconTrackerCuts::DefaultThresholds() {
  std::vector<std::pair<std::string, float>> defaults;
  for (const ThresholdKey& threshold : ThresholdKeys()) {
    defaults.emplace_back(threshold.key, threshold.fallback);
  }
  return defaults;
}

ReconTrackerCuts::ReconTrackerCuts(Json::Value section) {
  const Json::Value& config = section;
  for (const ThresholdKey& threshold : ThresholdKeys()) {
    this->*threshold.member = Threshold(config, threshold.key, threshold.fallback);
  }

  // These texts are stored in every output file: part of the interface.
  p_value_description = "track_p_value>";
  AppendNumber(p_value_description, min_p_value);
  TKU_mom_description = WindowText("TKU_mom", TKU_min_mom, TKU_max_mom).View();
  TKD_mom_description = WindowText("TKD_mom", TKD_min_mom, TKD_max_mom).View();
  mass_description = WindowText("mass", min_mass, max_mass).View();
}

ReconTrackerCuts::ReconTrackerCuts(const ReconTrackerCuts& other) : ReconCutBase() {
  CopyThresholds(other);
}

ReconTrackerCuts& ReconTrackerCuts::operator=(const ReconTrackerCuts& other) {
  CopyThresholds(other);
  return *this;
}

void ReconTrackerCuts::CopyThresholds(const ReconTrackerCuts& other) {
  for (const ThresholdKey& threshold : ThresholdKeys()) {
    this->*threshold.member = other.*threshold.member;
  }
  p_value_description = other.p_value_description;
  TKU_mom_description = other.TKU_mom_description;
  TKD_mom_description = other.TKD_mom_description;
  mass_description = other.mass_description;
}

void ReconTrackerCuts::DoCuts(ReconEvent* event) {
  const SciFiEvent* scifi = event->GetSciFiEvent();
  if (scifi == nullptr) return;

  ReconCutArray& cuts = *event->GetCutsList();
  cuts.reserve(cuts.size() + 8);
  AppendTrackCuts(cuts, scifi->GetTracks());
  AppendHitsCuts(cuts, scifi->GetPRTracks());
  const float TKU_momentum = AppendMomentumCuts(cuts, scifi->GetTracks());
  AppendTimeOfFlightCuts(cuts, event->GetTOFEvent(), TKU_momentum);
}

void ReconTrackerCuts::AppendTrackCuts(ReconCutArray& cuts,
                                       const std::vector<SciFiTrack>& tracks) const {
  const bool single_track = tracks.size() == 1;
  bool p_value_passed = false;
  float p_value = 0.f;
  if (single_track) {
    p_value = static_cast<float>(tracks[0].GetPValue());
    p_value_passed = p_value > min_p_value;
  }
  // Cut names and descriptions are stored in every output file: part of the interface.
  AppendResult(cuts, "Single_track", "tracks==1", single_track,
               static_cast<float>(tracks.size()));
  AppendResult(cuts, "Track_p_value", p_value_description, p_value_passed, p_value);
}

void ReconTrackerCuts::AppendHitsCuts(ReconCutArray& cuts,
                                      const std::vector<SciFiPRTrack>& pr_tracks) {
  float TKU_hits = kNoHits;
  float TKD_hits = kNoHits;
  bool TKU_hits_passed = false;
  bool TKD_hits_passed = false;
  if (pr_tracks.size() == 1) {
    const int hits = static_cast<int>(pr_tracks[0].GetSpacePoints().size());
    const int tracker = pr_tracks[0].GetTracker();
    if (tracker == kTKU) {
      TKU_hits = static_cast<float>(hits);
      TKU_hits_passed = hits == kRequiredHits;
    } else if (tracker == kTKD) {
      TKD_hits = static_cast<float>(hits);
      TKD_hits_passed = hits == kRequiredHits;
    }
  }
  // Cut names and descriptions are stored in every output file: part of the interface.
  AppendResult(cuts, "TKU_hits", "pr_tracks==1&&pr_track_hits==5&&tracker==0",
               TKU_hits_passed, TKU_hits);
  AppendResult(cuts, "TKD_hits", "pr_tracks==1&&pr_track_hits==5&&tracker==1",
               TKD_hits_passed, TKD_hits);
}

float ReconTrackerCuts::AppendMomentumCuts(ReconCutArray& cuts,
                                           const std::vector<SciFiTrack>& tracks) const {
  TrackerMomentum TKU_mom;
  TrackerMomentum TKD_mom;
  ForEachReferenceMomentum(tracks, [&](int tracker, float momentum) {
    if (tracker == kTKU) {
      TKU_mom.Add(momentum, TKU_min_mom, TKU_max_mom);
    } else {
      TKD_mom.Add(momentum, TKD_min_mom, TKD_max_mom);
    }
  });
  // Cut names and descriptions are stored in every output file: part of the interface.
  AppendResult(cuts, "TKU_mom_cut", TKU_mom_description, TKU_mom.passed, TKU_mom.Value());
  AppendResult(cuts, "TKD_mom_cut", TKD_mom_description, TKD_mom.passed, TKD_mom.Value());
  return TKU_mom.last;
}

float ReconTrackerCuts::UpstreamMomentum(const std::vector<SciFiTrack>& tracks) {
  float last = 0.f;
  ForEachReferenceMomentum(tracks, [&last](int tracker, float momentum) {
    if (tracker == kTKU) last = momentum;
  });
  return last;
}

void ReconTrackerCuts::ReferenceMomenta(const std::vector<SciFiTrack>& tracks,
                                        std::vector<float>& TKU, std::vector<float>& TKD) {
  ForEachReferenceMomentum(tracks, [&](int tracker, float momentum) {
    (tracker == kTKU ? TKU : TKD).push_back(momentum);
  });
}

float ReconTrackerCuts::MomentumLoss(float beta_gamma, float p) {
  return static_cast<float>(static_cast<double>(beta_gamma) * kMuonMass - static_cast<double>(p));
}

void ReconTrackerCuts::AppendTimeOfFlightCuts(ReconCutArray& cuts, const TOFEvent* tof_event,
                                              float p) const {
  // Without a usable time of flight all four numbers stay 0 and both cuts fail.
  float low_beta_gamma = 0.f;
  float high_beta_gamma = 0.f;
  float beta_gamma = 0.f;
  float mass = 0.f;
  bool mom_loss_passed = false;
  bool mass_passed = false;
  if (const std::optional<double> beta = TimeOfFlightBeta(tof_event)) {
    low_beta_gamma = static_cast<float>(static_cast<double>(p + min_mom_loss) / kMuonMass);
    high_beta_gamma = static_cast<float>(static_cast<double>(p + max_mom_loss) / kMuonMass);
    const double gamma = 1. / std::sqrt(1. - *beta * *beta);
    beta_gamma = static_cast<float>(*beta * gamma);
    mass = (p + mom_correction) / beta_gamma;
    mom_loss_passed = low_beta_gamma <= beta_gamma && beta_gamma <= high_beta_gamma;
    mass_passed = min_mass <= mass && mass <= max_mass;
  }
  // Cut names and descriptions are stored in every output file: part of the interface.
  AppendResult(cuts, "Mom_loss_cut",
               WindowText("beta_gamma_tof", low_beta_gamma, high_beta_gamma).View(),
               mom_loss_passed, beta_gamma);
  AppendResult(cuts, "Mass_cut", mass_description, mass_passed, mass);
}

}  // namespace VORN
