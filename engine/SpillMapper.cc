#include "engine/SpillMapper.hh"

#include <exception>

#include "core/Converter/JsonCppSpillConverter.hh"
#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonWrapper.hh"
#include "core/Utils/Squeak.hh"

namespace VORN {
namespace engine {

SpillMapper::SpillMapper(const std::string& datacards) { birth(datacards); }

void SpillMapper::Process(std::unique_ptr<Data>& data) const {
  data = Run(data.release(), nullptr);
}

std::unique_ptr<Data> SpillMapper::ProcessText(const std::string& text) const {
  return Run(nullptr, &text);
}

// What HandleException throws reaches Python as a RuntimeError with its text.
void SpillMapper::Record(Data** result, std::exception* exc) const {
  try {
    HandleException(result, exc, _classname);
  } catch (std::exception& failure) {
    throw ModuleFailure(failure.what());
  } catch (...) {
    // Error text that callers match on: part of the interface.
    throw ModuleFailure("Caught an unknown error during process");
  }
}

// The road of process_pyobj from the converted input on: the same handlers, in the
// same order, with the same records.
std::unique_ptr<Data> SpillMapper::Run(Data* data, const std::string* text) const {
  Data* result = data;
  try {
    if (text != nullptr) {
      const Json::Value tree = JsonWrapper::StringToJson(*text);
      result = JsonCppSpillConverter().convert(&tree);
    }
    _process(result);
  } catch (Exceptions::Exception& exc) {
    // Log text that callers match on: part of the interface.
    Squeak::mout(Squeak::debug) << "Stack trace:" << exc.GetStackTrace() << std::endl;
    Record(&result, &exc);
  } catch (std::exception& exc) {
    Record(&result, &exc);
  } catch (...) {
    delete result;
    // Error text that callers match on: part of the interface.
    throw ModuleFailure(_classname + " threw an unhandled exception");
  }
  return std::unique_ptr<Data>(result);
}

std::vector<std::string> ModuleCutNames() {
  // Every section given, so that the birth logs nothing; the names do not depend on
  // the thresholds. The event holds empty TOF and tracker events, so every cut set
  // judges it.
  const SpillMapper mapper(
      R"({"recon_cuts":{"Misc_cuts":{"good_particle":[]},"TOF_cuts":{},"Tracker_cuts":{}}})");
  const std::unique_ptr<Data> data = mapper.ProcessText(
      R"({"daq_data":{"trigger_count":0},"daq_event_type":"physics_event","recon_events":[)"
      R"({"event_number":0,"scifi_event":{"pr_tracks":[],"tracks":[]},)"
      R"("tof_event":{"tof0":[],"tof1":[],"tof2":[]}}],"run_number":0,"spill_number":0})");
  std::vector<std::string> names;
  const ReconCutArray* cuts = data->GetSpill()->GetReconEvents()->at(0)->GetCutsList();
  for (const ReconCutDataBase* cut : *cuts) names.push_back(cut->GetCutName());
  return names;
}

}  // namespace engine
}  // namespace VORN
