#include "selection/MapCppReconCuts.hh"

#include <cstddef>
#include <memory>
#include <utility>

#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonWrapper.hh"
#include "core/Utils/Squeak.hh"
#include "selection/ReconMiscCuts.hh"
#include "selection/ReconTOFCuts.hh"
#include "selection/ReconTrackerCuts.hh"

namespace VORN {

namespace {

// The results that the three cut sets append to an event: time of flight 3, tracker 8,
// summary 1.
constexpr std::size_t kResultsPerEvent = 3 + 8 + 1;

// The section `name` of `recon_cuts`, or a null value (the set's defaults) with a
// warning when there is no such object.
Json::Value FindSection(const Json::Value& recon_cuts, const std::string& name) {
  Json::Value section;
  try {
    section = JsonWrapper::GetProperty(recon_cuts, name, JsonWrapper::objectValue);
  } catch (const Exceptions::Exception&) {
    // Warning text that callers match on: part of the interface.
    Squeak::mout(Squeak::warning) << "MapCppReconCuts::_birth Error finding " << name
                                  << std::endl;
  }
  return section;
}

}  // namespace

// "MapCppReconCuts" keys the errors stored in spills: part of the interface.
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
  CutSets built;
  try {
    // A text that does not parse leaves config_json as it was.
    config_json = JsonWrapper::StringToJson(config);
    // Datacard keys: part of the interface.
    recon_cuts_json =
        JsonWrapper::GetProperty(config_json, "recon_cuts", JsonWrapper::objectValue);
    // Registry order matters: the summary set reads the results of the two before it.
    built.push_back(std::make_unique<ReconTOFCuts>(FindSection(recon_cuts_json, "TOF_cuts")));
    built.push_back(
        std::make_unique<ReconTrackerCuts>(FindSection(recon_cuts_json, "Tracker_cuts")));
    built.push_back(std::make_unique<ReconMiscCuts>(FindSection(recon_cuts_json, "Misc_cuts")));
  } catch (const std::exception& exc) {
    Refuse(std::move(built), exc.what());
    throw;
  } catch (...) {
    Refuse(std::move(built), "an exception that is no std::exception");
    throw;
  }
  // Only a birth that succeeded replaces the sets of the one before.
  DeleteCutSets();
  Register(std::move(built));
  refused_birth.clear();
}

void MapCppReconCuts::Refuse(CutSets built, const std::string& reason) {
  // The sets of an earlier birth stay as they were. A mapper that has none keeps the
  // sets built before the failure, as a first birth registers each before the next.
  if (!cut_sets->empty()) return;
  Register(std::move(built));
  refused_birth = cut_sets->empty() ? reason : std::string();
}

void MapCppReconCuts::Register(CutSets built) {
  cut_sets->reserve(cut_sets->size() + built.size());
  for (std::unique_ptr<ReconCutBase>& cut_set : built) cut_sets->push_back(cut_set.release());
}

void MapCppReconCuts::_death() {}

void MapCppReconCuts::_process(Data* data) const {
  if (data == nullptr) {
    // Error texts are stored in spills and matched by callers: part of the interface.
    throw Exceptions::Exception(Exceptions::recoverable, "data was NULL",
                                "MapCppReconCuts::_process");
  }
  const Spill* spill = data->GetSpill();
  if (spill == nullptr || spill->GetDAQData() == nullptr) return;
  if (spill->GetDaqEventType() != "physics_event") return;
  if (!refused_birth.empty()) {
    // Events without results would pass for events that no cut was asked to judge.
    // Error texts are stored in spills and matched by callers: part of the interface.
    throw Exceptions::Exception(
        Exceptions::recoverable,
        "No cut set to run: the last birth was refused: " + refused_birth,
        "MapCppReconCuts::_process");
  }
  ReconEventPArray* events = spill->GetReconEvents();
  if (events == nullptr) return;

  // The records of the spill are written into those of spills deleted before, as far
  // as there are some.
  const ReconCutBase::RecordSupply supply(kResultsPerEvent * events->size());
  for (ReconEvent* event : *events) {
    if (event == nullptr) continue;
    if (event->GetCutsList() == nullptr) {
      auto cuts = std::make_unique<ReconCutArray>();
      // Room for every result at once: the list does not grow set by set.
      cuts->reserve(kResultsPerEvent);
      event->SetCutsList(cuts.release());
    }
    for (ReconCutBase* cut_set : *cut_sets) cut_set->DoCuts(event);
  }
}

}  // namespace VORN
