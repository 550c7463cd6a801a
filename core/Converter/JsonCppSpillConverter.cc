#include "core/Converter/JsonCppSpillConverter.hh"

#include <memory>
#include <string>

#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonWrapper.hh"

namespace VORN {

namespace {

constexpr const char* kLocation = "JsonCppSpillConverter::_convert";

// Reading is done against a path, so that an error names exactly the member that
// was wrong: "recon_events[3].tof_event.tof0[0].time".
class Reader {
 public:
  [[noreturn]] static void Fail(const std::string& path, const std::string& problem) {
    throw Exceptions::Exception(Exceptions::recoverable,
                                "Bad spill document at " + path + ": " + problem,
                                kLocation);
  }

  static std::string Member(const std::string& path, const char* name) {
    return path.empty() ? std::string(name) : path + "." + name;
  }

  static std::string Index(const std::string& path, Json::ArrayIndex i) {
    return path + "[" + std::to_string(i) + "]";
  }

  static const Json::Value* Find(const Json::Value& object, const char* name) {
    return object.find(name, name + std::char_traits<char>::length(name));
  }

  static const Json::Value& Require(const Json::Value& object, const char* name,
                                    const std::string& path) {
    const Json::Value* member = Find(object, name);
    if (member == nullptr) Fail(Member(path, name), "required member is missing");
    return *member;
  }

  static void Expect(const Json::Value& value, JsonWrapper::JsonType type,
                     const std::string& path) {
    if (!JsonWrapper::IsType(value, type)) {
      Fail(path, "expected " + JsonWrapper::TypeName(type) + ", found " +
                     JsonWrapper::TypeName(value));
    }
  }

  static int RequiredInt(const Json::Value& object, const char* name,
                         const std::string& path) {
    const Json::Value& value = Require(object, name, path);
    Expect(value, JsonWrapper::intValue, Member(path, name));
    return value.asInt();
  }

  static int OptionalInt(const Json::Value& object, const char* name,
                         const std::string& path, int fallback) {
    const Json::Value* value = Find(object, name);
    if (value == nullptr) return fallback;
    Expect(*value, JsonWrapper::intValue, Member(path, name));
    return value->asInt();
  }

  static double RequiredDouble(const Json::Value& object, const char* name,
                               const std::string& path) {
    const Json::Value& value = Require(object, name, path);
    Expect(value, JsonWrapper::realValue, Member(path, name));
    return value.asDouble();
  }

  static std::string RequiredString(const Json::Value& object, const char* name,
                                    const std::string& path) {
    const Json::Value& value = Require(object, name, path);
    Expect(value, JsonWrapper::stringValue, Member(path, name));
    return value.asString();
  }

  // An optional object or array: null when absent or null, checked otherwise.
  static const Json::Value* Optional(const Json::Value& object, const char* name,
                                     JsonWrapper::JsonType type, const std::string& path) {
    const Json::Value* value = Find(object, name);
    if (value == nullptr || value->isNull()) return nullptr;
    Expect(*value, type, Member(path, name));
    return value;
  }

  static ThreeVector Vector(const Json::Value& value, const std::string& path) {
    Expect(value, JsonWrapper::objectValue, path);
    return ThreeVector(RequiredDouble(value, "x", path), RequiredDouble(value, "y", path),
                       RequiredDouble(value, "z", path));
  }

  static std::vector<TOFSpacePoint> SpacePoints(const Json::Value& tof, const char* name,
                                                const std::string& path) {
    std::vector<TOFSpacePoint> points;
    const Json::Value* list = Optional(tof, name, JsonWrapper::arrayValue, path);
    if (list == nullptr) return points;
    const std::string list_path = Member(path, name);
    points.reserve(list->size());
    for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
      const Json::Value& item = (*list)[i];
      const std::string item_path = Index(list_path, i);
      Expect(item, JsonWrapper::objectValue, item_path);
      points.emplace_back(RequiredDouble(item, "time", item_path),
                          RequiredInt(item, "station", item_path),
                          OptionalInt(item, "slab_x", item_path, -1),
                          OptionalInt(item, "slab_y", item_path, -1));
    }
    return points;
  }

  static TOFEvent* TOF(const Json::Value& value, const std::string& path) {
    auto tof = std::make_unique<TOFEvent>();
    TOFEventSpacePoint& points = tof->SpacePoints();
    points.TOF0SpacePoints() = SpacePoints(value, "tof0", path);
    points.TOF1SpacePoints() = SpacePoints(value, "tof1", path);
    points.TOF2SpacePoints() = SpacePoints(value, "tof2", path);
    return tof.release();
  }

  static SciFiTrack Track(const Json::Value& value, const std::string& path) {
    Expect(value, JsonWrapper::objectValue, path);
    SciFiTrack track;
    track.SetTracker(RequiredInt(value, "tracker", path));
    track.SetPValue(RequiredDouble(value, "p_value", path));
    track.SetCharge(OptionalInt(value, "charge", path, 0));
    const Json::Value* list = Optional(value, "points", JsonWrapper::arrayValue, path);
    if (list == nullptr) return track;
    const std::string list_path = Member(path, "points");
    std::vector<SciFiTrackPoint>& points = track.GetTrackPoints();
    points.reserve(list->size());
    for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
      const Json::Value& item = (*list)[i];
      const std::string item_path = Index(list_path, i);
      Expect(item, JsonWrapper::objectValue, item_path);
      points.emplace_back(RequiredInt(item, "tracker", item_path),
                          RequiredInt(item, "station", item_path),
                          RequiredInt(item, "plane", item_path),
                          Vector(Require(item, "position", item_path),
                                 Member(item_path, "position")),
                          Vector(Require(item, "momentum", item_path),
                                 Member(item_path, "momentum")));
    }
    return track;
  }

  static SciFiPRTrack PRTrack(const Json::Value& value, const std::string& path) {
    Expect(value, JsonWrapper::objectValue, path);
    SciFiPRTrack track;
    track.SetTracker(RequiredInt(value, "tracker", path));
    const Json::Value* list = Optional(value, "space_points", JsonWrapper::arrayValue, path);
    if (list == nullptr) return track;
    const std::string list_path = Member(path, "space_points");
    std::vector<ThreeVector>& points = track.GetSpacePoints();
    points.reserve(list->size());
    for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
      points.push_back(Vector((*list)[i], Index(list_path, i)));
    }
    return track;
  }

  static SciFiEvent* SciFi(const Json::Value& value, const std::string& path) {
    auto scifi = std::make_unique<SciFiEvent>();
    if (const Json::Value* tracks = Optional(value, "tracks", JsonWrapper::arrayValue, path)) {
      const std::string list_path = Member(path, "tracks");
      scifi->GetTracks().reserve(tracks->size());
      for (Json::ArrayIndex i = 0; i < tracks->size(); ++i) {
        scifi->GetTracks().push_back(Track((*tracks)[i], Index(list_path, i)));
      }
    }
    if (const Json::Value* tracks =
            Optional(value, "pr_tracks", JsonWrapper::arrayValue, path)) {
      const std::string list_path = Member(path, "pr_tracks");
      scifi->GetPRTracks().reserve(tracks->size());
      for (Json::ArrayIndex i = 0; i < tracks->size(); ++i) {
        scifi->GetPRTracks().push_back(PRTrack((*tracks)[i], Index(list_path, i)));
      }
    }
    return scifi.release();
  }

  static ReconCutArray* Cuts(const Json::Value& list, const std::string& path) {
    auto cuts = std::make_unique<ReconCutArray>();
    // Records are owned by `cuts` only once the whole list has been read; until then
    // this guard frees them on an error.
    struct Guard {
      ReconCutArray* cuts;
      ~Guard() {
        if (cuts) for (ReconCutDataBase* cut : *cuts) delete cut;
      }
    } guard{cuts.get()};
    cuts->reserve(list.size());
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
      const Json::Value& item = list[i];
      const std::string item_path = Index(path, i);
      Expect(item, JsonWrapper::objectValue, item_path);
      const Json::Value& passed = Require(item, "passed", item_path);
      Expect(passed, JsonWrapper::booleanValue, Member(item_path, "passed"));
      cuts->push_back(new ReconCutDataBase(
          RequiredString(item, "name", item_path),
          RequiredString(item, "description", item_path), passed.asBool(),
          static_cast<float>(RequiredDouble(item, "value", item_path))));
    }
    guard.cuts = nullptr;
    return cuts.release();
  }

  static ReconEvent* Event(const Json::Value& value, const std::string& path) {
    Expect(value, JsonWrapper::objectValue, path);
    auto event = std::make_unique<ReconEvent>();
    event->SetEventNumber(RequiredInt(value, "event_number", path));
    if (const Json::Value* tof = Optional(value, "tof_event", JsonWrapper::objectValue, path)) {
      event->SetTOFEvent(TOF(*tof, Member(path, "tof_event")));
    }
    if (const Json::Value* scifi =
            Optional(value, "scifi_event", JsonWrapper::objectValue, path)) {
      event->SetSciFiEvent(SciFi(*scifi, Member(path, "scifi_event")));
    }
    if (const Json::Value* cuts = Optional(value, "cuts", JsonWrapper::arrayValue, path)) {
      event->SetCutsList(Cuts(*cuts, Member(path, "cuts")));
    }
    return event.release();
  }

  static ErrorsMap Errors(const Json::Value& value, const std::string& path) {
    ErrorsMap errors;
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string source = it.name();
      const std::string list_path = Member(path, source.c_str());
      Expect(*it, JsonWrapper::arrayValue, list_path);
      std::vector<std::string>& messages = errors[source];
      for (Json::ArrayIndex i = 0; i < it->size(); ++i) {
        Expect((*it)[i], JsonWrapper::stringValue, Index(list_path, i));
        messages.push_back((*it)[i].asString());
      }
    }
    return errors;
  }

  static Spill* ReadSpill(const Json::Value& doc) {
    if (!doc.isObject()) {
      throw Exceptions::Exception(
          Exceptions::recoverable,
          "Bad spill document: expected a JSON object, found " + JsonWrapper::TypeName(doc),
          kLocation);
    }
    const std::string top;
    const int version =
        OptionalInt(doc, "format_version", top, JsonCppSpillConverter::kFormatVersion);
    if (version < 1 || version > JsonCppSpillConverter::kFormatVersion) {
      Fail("format_version", "version " + std::to_string(version) +
                                 " is not supported; this build reads versions 1 to " +
                                 std::to_string(JsonCppSpillConverter::kFormatVersion));
    }
    auto spill = std::make_unique<Spill>();
    spill->SetRunNumber(RequiredInt(doc, "run_number", top));
    spill->SetSpillNumber(RequiredInt(doc, "spill_number", top));
    spill->SetDaqEventType(RequiredString(doc, "daq_event_type", top));
    if (const Json::Value* daq = Optional(doc, "daq_data", JsonWrapper::objectValue, top)) {
      auto daq_data = std::make_unique<DAQData>();
      daq_data->SetTriggerCount(OptionalInt(*daq, "trigger_count", "daq_data", 0));
      spill->SetDAQData(daq_data.release());
    }
    if (const Json::Value* events =
            Optional(doc, "recon_events", JsonWrapper::arrayValue, top)) {
      spill->SetReconEvents(new ReconEventPArray());
      ReconEventPArray& list = *spill->GetReconEvents();
      list.reserve(events->size());
      for (Json::ArrayIndex i = 0; i < events->size(); ++i) {
        const Json::Value& item = (*events)[i];
        // A null entry stands for an event slot with nothing in it, and is kept so.
        list.push_back(item.isNull() ? nullptr : Event(item, Index("recon_events", i)));
      }
    }
    if (const Json::Value* errors = Optional(doc, "errors", JsonWrapper::objectValue, top)) {
      spill->SetErrors(Errors(*errors, "errors"));
    }
    return spill.release();
  }
};

}  // namespace

Data* JsonCppSpillConverter::_convert(const Json::Value* document) const {
  std::unique_ptr<Spill> spill(Reader::ReadSpill(*document));
  auto data = std::make_unique<Data>();
  data->SetSpill(spill.release());
  return data.release();
}

}  // namespace VORN
