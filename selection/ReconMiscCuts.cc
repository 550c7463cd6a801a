/*
 * Condenses earlier cut results into one "good_particle" record. The constructor fixes the list of
 * required names, from the configuration or the defaults, and keeps it both as JSON and as
 * strings. DoCuts looks each name up among the records already in the event's list, so the sets
 * that produce them must have run on that event first.
 */
#include "selection/ReconMiscCuts.hh"

#include <iterator>

#include "core/Utils/JsonWrapper.hh"
#include "core/Utils/Squeak.hh"

namespace VORN {

namespace {

// Cut names stored in every output file: part of the interface.
const char* const kDefaultGoodParticleCuts[] = {
    "TOF0", "TOF1", "TOFDT", "Single_track", "TKU_hits",
    "TKU_mom_cut", "Mom_loss_cut", "Mass_cut", "Track_p_value"};

// Linear search that skips null entries; if a name occurs twice, the earliest record decides. The
// pointer returned still belongs to the list.
const ReconCutDataBase* FindFirst(const ReconCutArray& cuts, const std::string& name) {
  for (const ReconCutDataBase* cut : cuts) {
    if (cut != nullptr && cut->GetCutName() == name) return cut;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> ReconMiscCuts::DefaultGoodParticle() {
  return std::vector<std::string>(std::begin(kDefaultGoodParticleCuts),
                                  std::end(kDefaultGoodParticleCuts));
}

ReconMiscCuts::ReconMiscCuts(Json::Value config) {
  if (config.isNull()) {
    good_particle_cuts = Json::Value(Json::arrayValue);
    for (const char* name : kDefaultGoodParticleCuts) good_particle_cuts.append(name);
  } else {
    // Datacard key: part of the interface.
    good_particle_cuts =
        JsonWrapper::GetProperty(config, "good_particle", JsonWrapper::arrayValue);
  }
  const Json::Value& names = good_particle_cuts;
  good_particle_names.reserve(names.size());
  for (const Json::Value& name : names) good_particle_names.push_back(name.asString());
}

// The window bounds are not copied; this set never changes them from 0.
ReconMiscCuts::ReconMiscCuts(const ReconMiscCuts& other)
    : ReconCutBase(),
      good_particle_cuts(other.good_particle_cuts),
      good_particle_names(other.good_particle_names) {}

ReconMiscCuts& ReconMiscCuts::operator=(const ReconMiscCuts& other) {
  good_particle_cuts = other.good_particle_cuts;
  good_particle_names = other.good_particle_names;
  return *this;
}

void ReconMiscCuts::DoCuts(ReconEvent* event) {
  ReconCutArray& cuts = *event->GetCutsList();
  // Starts true, so an empty name list passes with value 1.
  bool passed = true;
  for (const std::string& name : good_particle_names) {
    const ReconCutDataBase* cut = FindFirst(cuts, name);
    if (cut == nullptr) {
      // Warning text that callers match on: part of the interface.
      Squeak::mout(Squeak::warning) << "ReconMiscCuts::DoCuts good_particle cut " << name
                                    << " not found" << std::endl;
      passed = false;
      break;
    }
    if (!cut->GetCutPassed()) {
      // The first failure settles the result: if TOF0 passed and TOF1 failed, TOFDT is never
      // looked up, and a missing later name gives no warning.
      passed = false;
      break;
    }
  }
  // Cut names and descriptions are stored in every output file: part of the interface.
  AppendResult(cuts, "good_particle", "good_particle==true", passed, passed ? 1.f : 0.f);
}

}  // namespace VORN
