#ifndef VORN_TESTS_CONVERTERS_CONVERTERTESTSUPPORT_HH
#define VORN_TESTS_CONVERTERS_CONVERTERTESTSUPPORT_HH

// Spill documents shared by the converter tests, the spill document of a Data for
// comparing results, and a record of what a call threw.

#include <memory>
#include <ostream>
#include <string>

#include "converters/NullInputException.hh"
#include "core/Converter/CppJsonSpillConverter.hh"
#include "core/Converter/JsonCppSpillConverter.hh"
#include "core/DataStructure/Data.hh"
#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonWrapper.hh"
#include "json/json.h"

namespace VORN {
namespace convertertest {

/// A physics spill touching every part of the document: DAQ data, an event with TOF,
/// SciFi and cut results (one at +inf), an empty event slot, an event with an empty
/// cut list, and a recorded error.
inline const std::string kSampleSpillText = R"({
  "format_version": 1,
  "run_number": 7,
  "spill_number": 42,
  "daq_event_type": "physics_event",
  "daq_data": {"trigger_count": 4},
  "recon_events": [
    {
      "event_number": 0,
      "tof_event": {
        "tof0": [{"time": 10.0, "station": 0, "slab_x": 4, "slab_y": 5}],
        "tof1": [{"time": 41.375, "station": 1, "slab_x": 3, "slab_y": 2}],
        "tof2": []
      },
      "scifi_event": {
        "tracks": [{
          "tracker": 0, "p_value": 0.35, "charge": -1,
          "points": [{"tracker": 0, "station": 5, "plane": 2,
                      "position": {"x": 12.125, "y": -7.0, "z": 0.0},
                      "momentum": {"x": 0.5, "y": 0.1, "z": 140.0}}]
        }],
        "pr_tracks": [{"tracker": 1, "space_points": [{"x": 0.5, "y": -1.0, "z": 350.0}]}]
      },
      "cuts": [
        {"name": "TOF0", "description": "TOF0==1", "passed": true, "value": 1.0},
        {"name": "TOFDT", "description": "TOFDT>=27 && TOFDT <=32.5", "passed": false,
         "value": Infinity}
      ]
    },
    null,
    {"event_number": 2, "cuts": []}
  ],
  "errors": {"MapCppReconCuts": ["MapCppReconCuts::_process: sample error"]}
})";

/// The least a spill document must hold.
inline const std::string kMinimalSpillText =
    R"({"run_number": 7, "spill_number": 42, "daq_event_type": "physics_event"})";

/// A Data read from `text` by the core library's parser and spill reader directly,
/// bypassing the module's converters.
inline std::unique_ptr<Data> DataFromText(const std::string& text) {
  const Json::Value doc = JsonWrapper::StringToJson(text);
  return std::unique_ptr<Data>(JsonCppSpillConverter().convert(&doc));
}

/// The spill document of `data`, as CppJsonSpillConverter writes it.
inline Json::Value DocumentOf(const Data& data) {
  std::unique_ptr<Json::Value> doc(CppJsonSpillConverter().convert(&data));
  return *doc;
}

/// The document that `text` reads into, for comparing with a converter's result.
inline Json::Value DocumentOfText(const std::string& text) {
  return DocumentOf(*DataFromText(text));
}

enum class Thrown { nothing, framework_exception, null_input, other_std_exception, unknown };

/// What a call threw, caught in the order in which the map base catches.
struct Outcome {
  Thrown kind = Thrown::nothing;
  std::string what;
  std::string message;   // Exceptions::Exception only
  std::string location;  // Exceptions::Exception only
  int level = -1;        // Exceptions::Exception only

  bool operator==(const Outcome& other) const {
    return kind == other.kind && what == other.what && message == other.message &&
           location == other.location && level == other.level;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  static const char* const kinds[] = {"nothing", "Exceptions::Exception",
                                      "NullInputException", "other std::exception",
                                      "non-std exception"};
  return out << kinds[static_cast<int>(outcome.kind)] << " what=\"" << outcome.what
             << "\" level=" << outcome.level;
}

/// Runs `call` and records what it threw.
template <typename Call>
Outcome Capture(Call&& call) {
  Outcome outcome;
  try {
    call();
  } catch (const Exceptions::Exception& exc) {
    outcome.kind = Thrown::framework_exception;
    outcome.what = exc.what();
    outcome.message = exc.GetMessage();
    outcome.location = exc.GetLocation();
    outcome.level = exc.GetErrorLevel();
  } catch (const NullInputException& exc) {
    outcome.kind = Thrown::null_input;
    outcome.what = exc.what();
  } catch (const std::exception& exc) {
    outcome.kind = Thrown::other_std_exception;
    outcome.what = exc.what();
  } catch (...) {
    outcome.kind = Thrown::unknown;
  }
  return outcome;
}

/// The outcome of a NullInputException naming `name`.
inline Outcome NullInput(const std::string& name) {
  Outcome outcome;
  outcome.kind = Thrown::null_input;
  outcome.what = "The input to '" + name + "' was a null pointer";
  return outcome;
}

/// The outcome of an Exceptions::Exception of level 0.
inline Outcome FrameworkError(const std::string& message, const std::string& location) {
  Outcome outcome;
  outcome.kind = Thrown::framework_exception;
  outcome.what = location + ": " + message;
  outcome.message = message;
  outcome.location = location;
  outcome.level = Exceptions::recoverable;
  return outcome;
}

/// The outcome of a refused conversion.
inline Outcome Disallowed() {
  return FrameworkError("Attempt to make disallowed conversion between types",
                        "DisallowedConverter::convert");
}

}  // namespace convertertest
}  // namespace VORN

#endif
