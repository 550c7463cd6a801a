#include "selection/MapCppReconCuts.hh"

#include <memory>

#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonWrapper.hh"
#include "core/Utils/Squeak.hh"
#include "selection/ReconMiscCuts.hh"
#include "selection/ReconTOFCuts.hh"
#include "selection/ReconTrackerCuts.hh"

namespace VORN {

namespace {

// The section `name` of `recon_cuts`, or a null value (the set's defaults) with a
// warning when there is no such object.
Json::Value FindSection(const Json::Value& recon_cuts, const std::string& name) {
  Json::Value section;
  try {
    section = JsonWrapper::GetProperty(recon_cuts, name, JsonWrapper::objectValue);
  } catch (const Exceptions::Exception&) {
    Squeak::mout(Squeak::warning) << "MapCppReconCuts::_birth Error finding " << name
                                  << std::endl;
  }
  return section;
}

}  // namespace

MapCppReconCuts::MapCppReconCuts()
    : MapBase<Data>("MapCppReconCuts"), cut_sets(new std::vector<ReconCutBase*>()) {}

MapCppReconCuts::~MapCppReconCuts() {
  DeleteCutSets();
  delete cut_sets;
}

void MapCppReconCuts::DeleteCutSets() {
  for (ReconCutBase* cut_set : *cut_sets) delete cut_set;
  cut_sets->clear();
}

void MapCppReconCuts::_birth(const std::string& config) {
  DeleteCutSets();
  config_json = JsonWrapper::StringToJson(config);
  recon_cuts_json = JsonWrapper::GetProperty(config_json, "recon_cuts", JsonWrapper::objectValue);

  // Registry order matters: the summary set reads the results of the two before it.
  Register(std::make_unique<ReconTOFCuts>(FindSection(recon_cuts_json, "TOF_cuts")));
  Register(std::make_unique<ReconTrackerCuts>(FindSection(recon_cuts_json, "Tracker_cuts")));
  Register(std::make_unique<ReconMiscCuts>(FindSection(recon_cuts_json, "Misc_cuts")));
}

void MapCppReconCuts::Register(std::unique_ptr<ReconCutBase> cut_set) {
  cut_sets->push_back(cut_set.get());
  cut_set.release();
}

void MapCppReconCuts::_death() {}

void MapCppReconCuts::_process(Data* data) const {
  if (data == nullptr) {
    throw Exceptions::Exception(Exceptions::recoverable, "data was NULL",
                                "MapCppReconCuts::_process");
  }
  const Spill* spill = data->GetSpill();
  if (spill == nullptr || spill->GetDAQData() == nullptr) return;
  if (spill->GetDaqEventType() != "physics_event") return;
  ReconEventPArray* events = spill->GetReconEvents();
  if (events == nullptr) return;

  for (ReconEvent* event : *events) {
    if (event == nullptr) continue;
    if (event->GetCutsList() == nullptr) event->SetCutsList(new ReconCutArray());
    for (ReconCutBase* cut_set : *cut_sets) cut_set->DoCuts(event);
  }
}

}  // namespace VORN
