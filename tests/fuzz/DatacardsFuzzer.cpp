// Fuzzes the datacards text given to birth, then runs the mapper it made over a fixed
// spill, so that odd thresholds reach the cut sets too. A birth may refuse its text
// with a std::exception, and the mapper then refuse the spill if no cut set was left;
// anything else, or a crash, is a finding.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonWrapper.hh"
#include "core/Utils/Squeak.hh"
#include "core/Converter/JsonCppSpillConverter.hh"
#include "selection/MapCppReconCuts.hh"

namespace {

const char kSpill[] = R"({"run_number": 1, "spill_number": 1, "daq_event_type": "physics_event",
 "daq_data": {"trigger_count": 1},
 "recon_events": [{"event_number": 0,
   "tof_event": {"tof0": [{"time": 10.0, "station": 0}], "tof1": [{"time": 41.4, "station": 1}]},
   "scifi_event": {
     "tracks": [{"tracker": 0, "p_value": 0.5, "points": [
       {"tracker": 0, "station": 5, "plane": 2, "position": {"x": 0, "y": 0, "z": 0},
        "momentum": {"x": 0, "y": 0, "z": 140}},
       {"tracker": 1, "station": 5, "plane": 2, "position": {"x": 0, "y": 0, "z": 0},
        "momentum": {"x": 0, "y": 0, "z": 80}}]}],
     "pr_tracks": [{"tracker": 0, "space_points": [{"x": 0, "y": 0, "z": 1}, {"x": 0, "y": 0, "z": 2},
       {"x": 0, "y": 0, "z": 3}, {"x": 0, "y": 0, "z": 4}, {"x": 0, "y": 0, "z": 5}]}]}}]})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static const Json::Value spill_doc = [] {
    VORN::Squeak::setVerboseLevel(5);
    return VORN::JsonWrapper::StringToJson(kSpill);
  }();
  const std::string datacards(reinterpret_cast<const char*>(bytes), size);
  VORN::MapCppReconCuts mapper;
  bool refused = false;
  try {
    mapper.birth(datacards);
  } catch (const std::exception&) {
    refused = true;
  }
  std::unique_ptr<VORN::Data> data(VORN::JsonCppSpillConverter().convert(&spill_doc));
  try {
    mapper.process(data.get());
  } catch (const VORN::Exceptions::Exception&) {
    // Only a refused birth that left no cut set makes the mapper refuse the spill.
    if (!refused) std::abort();
  }
  return 0;
}
