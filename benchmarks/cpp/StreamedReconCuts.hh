// The three cut sets of MapCppReconCuts in one piece, with every description written
// through a new std::ostringstream for each event, the fixed texts too: the way the
// kernel would run without its formatter and its texts prepared at birth. It is the
// baseline of the kernel benchmark and must append the very records the mapper does.
#ifndef VORN_BENCHMARKS_STREAMEDRECONCUTS_HH
#define VORN_BENCHMARKS_STREAMEDRECONCUTS_HH

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/DataStructure/Data.hh"
#include "json/json.h"

namespace VORN {
namespace benchmarks {

/// The benchmark's baseline selection: the mapper's three cut sets, formatting as it goes.
class StreamedReconCuts {
 public:
  /// Reads every threshold from the TOF_cuts and Tracker_cuts sections of
  /// `recon_cuts`, which must hold them all; the summary cut takes `good_particle`
  /// from Misc_cuts, or the default list when that section is absent.
  explicit StreamedReconCuts(const Json::Value& recon_cuts) {
    const Json::Value& tof = recon_cuts["TOF_cuts"];
    const Json::Value& tracker = recon_cuts["Tracker_cuts"];
    dt_min = tof["dt_min"].asFloat();
    dt_max = tof["dt_max"].asFloat();
    min_p_value = tracker["min_p_value"].asFloat();
    TKU_min = tracker["TKU_min_mom"].asFloat();
    TKU_max = tracker["TKU_max_mom"].asFloat();
    TKD_min = tracker["TKD_min_mom"].asFloat();
    TKD_max = tracker["TKD_max_mom"].asFloat();
    min_mom_loss = tracker["min_mom_loss"].asFloat();
    max_mom_loss = tracker["max_mom_loss"].asFloat();
    mom_correction = tracker["mom_correction"].asFloat();
    min_mass = tracker["min_mass"].asFloat();
    max_mass = tracker["max_mass"].asFloat();
    const Json::Value& misc = recon_cuts["Misc_cuts"];
    if (misc.isNull()) {
      good_particle = {"TOF0",     "TOF1",         "TOFDT",    "Single_track", "TKU_hits",
                       "TKU_mom_cut", "Mom_loss_cut", "Mass_cut", "Track_p_value"};
    } else {
      for (const Json::Value& name : misc["good_particle"]) {
        good_particle.push_back(name.asString());
      }
    }
  }

  /// Gives every event of the spill a cut list if it has none and appends the
  /// results of the three sets to it. Leaves out the mapper's tests of the spill,
  /// which are made once per spill and cost nothing beside the events.
  void process(Data* data) const {
    for (ReconEvent* event : *data->GetSpill()->GetReconEvents()) {
      if (event->GetCutsList() == nullptr) event->SetCutsList(new ReconCutArray());
      DoCuts(event);
    }
  }

 private:
  void DoCuts(ReconEvent* event) const {
    ReconCutArray& cuts = *event->GetCutsList();
    // The same reservations as the cut sets make, so that the list grows alike.
    if (const TOFEvent* tof = event->GetTOFEvent()) AppendTOF(*tof, cuts);
    if (const SciFiEvent* scifi = event->GetSciFiEvent()) {
      AppendTracker(*event, *scifi, cuts);
    }
    AppendGoodParticle(cuts);
  }

  static std::string Window(const char* before, float low, const char* between, float high) {
    std::ostringstream text;
    text << before << static_cast<double>(low) << between << static_cast<double>(high);
    return text.str();
  }

  static std::string Literal(const char* text) {
    std::ostringstream stream;
    stream << text;
    return stream.str();
  }

  static void Add(ReconCutArray& cuts, const char* name, std::string description,
                  bool passed, float value) {
    cuts.push_back(new ReconCutDataBase(name, std::move(description), passed, value));
  }

  void AppendTOF(const TOFEvent& tof, ReconCutArray& cuts) const {
    const std::vector<TOFSpacePoint>& tof0 = tof.SpacePoints().TOF0SpacePoints();
    const std::vector<TOFSpacePoint>& tof1 = tof.SpacePoints().TOF1SpacePoints();
    bool dt_passed = false;
    float dt_value = 0.f;
    cuts.reserve(cuts.size() + 3);
    if (tof0.size() == 1 && tof1.size() == 1) {
      const double dt = tof1[0].GetTime() - tof0[0].GetTime();
      dt_passed = dt >= static_cast<double>(dt_min) && dt <= static_cast<double>(dt_max);
      dt_value = static_cast<float>(dt);
    }
    Add(cuts, "TOF0", Literal("TOF0SpacePoints==1"), tof0.size() == 1,
        static_cast<float>(tof0.size()));
    Add(cuts, "TOF1", Literal("TOF1SpacePoints==1"), tof1.size() == 1,
        static_cast<float>(tof1.size()));
    Add(cuts, "TOFDT", Window("TOFDT>=", dt_min, " && TOFDT <=", dt_max), dt_passed,
        dt_value);
  }

  void AppendTracker(const ReconEvent& event, const SciFiEvent& scifi,
                     ReconCutArray& cuts) const {
    const std::vector<SciFiTrack>& tracks = scifi.GetTracks();
    const bool single = tracks.size() == 1;
    const float p_value = single ? static_cast<float>(tracks[0].GetPValue()) : 0.f;

    float hits[2] = {-1.f, -1.f};
    const std::vector<SciFiPRTrack>& pr_tracks = scifi.GetPRTracks();
    const int pr_tracker = pr_tracks.size() == 1 ? pr_tracks[0].GetTracker() : -1;
    if (pr_tracker == 0 || pr_tracker == 1) {
      hits[pr_tracker] = static_cast<float>(pr_tracks[0].GetSpacePoints().size());
    }

    // Per tracker: the last momentum at station 5 plane 2, and the last one in the window.
    float last[2] = {0.f, 0.f};
    float in_window[2] = {0.f, 0.f};
    bool mom_passed[2] = {false, false};
    const float low[2] = {TKU_min, TKD_min};
    const float high[2] = {TKU_max, TKD_max};
    for (const SciFiTrack& track : tracks) {
      for (const SciFiTrackPoint& point : track.GetTrackPoints()) {
        const int t = point.GetTracker();
        if (point.GetStation() != 5 || point.GetPlane() != 2 || (t != 0 && t != 1)) continue;
        last[t] = static_cast<float>(point.GetMomentum().Mag());
        if (low[t] <= last[t] && last[t] <= high[t]) {
          mom_passed[t] = true;
          in_window[t] = last[t];
        }
      }
    }

    float low_bg = 0.f, high_bg = 0.f, beta_gamma = 0.f, mass = 0.f;
    bool mom_loss_passed = false, mass_passed = false;
    const TOFEvent* tof = event.GetTOFEvent();
    if (tof != nullptr && tof->SpacePoints().TOF0SpacePoints().size() == 1 &&
        tof->SpacePoints().TOF1SpacePoints().size() == 1) {
      const float dt = static_cast<float>(tof->SpacePoints().TOF1SpacePoints()[0].GetTime() -
                                          tof->SpacePoints().TOF0SpacePoints()[0].GetTime());
      const double beta = dt != 0.f ? static_cast<double>(25.48f / dt) : -1.;
      if (beta >= 0. && beta <= 1.) {
        low_bg = static_cast<float>(static_cast<double>(last[0] + min_mom_loss) / 105.6583715);
        high_bg = static_cast<float>(static_cast<double>(last[0] + max_mom_loss) / 105.6583715);
        const double gamma = 1. / std::sqrt(1. - beta * beta);
        beta_gamma = static_cast<float>(beta * gamma);
        mass = (last[0] + mom_correction) / beta_gamma;
        mom_loss_passed = low_bg <= beta_gamma && beta_gamma <= high_bg;
        mass_passed = min_mass <= mass && mass <= max_mass;
      }
    }

    cuts.reserve(cuts.size() + 8);
    std::ostringstream p_value_text;
    p_value_text << "track_p_value>" << static_cast<double>(min_p_value);
    Add(cuts, "Single_track", Literal("tracks==1"), single, static_cast<float>(tracks.size()));
    Add(cuts, "Track_p_value", p_value_text.str(), single && p_value > min_p_value, p_value);
    Add(cuts, "TKU_hits", Literal("pr_tracks==1&&pr_track_hits==5&&tracker==0"), hits[0] == 5.f,
        hits[0]);
    Add(cuts, "TKD_hits", Literal("pr_tracks==1&&pr_track_hits==5&&tracker==1"), hits[1] == 5.f,
        hits[1]);
    Add(cuts, "TKU_mom_cut", Window("TKU_mom>=", TKU_min, "&&TKU_mom<=", TKU_max),
        mom_passed[0], in_window[0] > 0.f ? in_window[0] : last[0]);
    Add(cuts, "TKD_mom_cut", Window("TKD_mom>=", TKD_min, "&&TKD_mom<=", TKD_max),
        mom_passed[1], in_window[1] > 0.f ? in_window[1] : last[1]);
    Add(cuts, "Mom_loss_cut",
        Window("beta_gamma_tof>=", low_bg, "&&beta_gamma_tof<=", high_bg), mom_loss_passed,
        beta_gamma);
    Add(cuts, "Mass_cut", Window("mass>=", min_mass, "&&mass<=", max_mass), mass_passed, mass);
  }

  void AppendGoodParticle(ReconCutArray& cuts) const {
    bool passed = true;
    for (const std::string& name : good_particle) {
      const ReconCutDataBase* found = nullptr;
      for (const ReconCutDataBase* cut : cuts) {
        if (cut != nullptr && cut->GetCutName() == name) {
          found = cut;
          break;
        }
      }
      if (found == nullptr || !found->GetCutPassed()) {
        passed = false;
        break;
      }
    }
    Add(cuts, "good_particle", Literal("good_particle==true"), passed, passed ? 1.f : 0.f);
  }

  float dt_min, dt_max, min_p_value, TKU_min, TKU_max, TKD_min, TKD_max;
  float min_mom_loss, max_mom_loss, mom_correction, min_mass, max_mass;
  std::vector<std::string> good_particle;
};

}  // namespace benchmarks
}  // namespace VORN

#endif
