#include "core/Converter/JsonCppSpillConverter.hh"

#include <memory>
#include <string>

#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonWrapper.hh"

namespace VORN {

namespace {

constexpr const char* kLocation = "JsonCppSpillConverter::_convert";

// Where a value sits in the document: a chain through the readers' frames, spelt out
// only when an error names it, so that reading a good document builds no path texts.
class Path {
 public:
  /// The document itself.
  Path() = default;
  /// The member `name` of the object at `parent`; `name` must outlive the path.
  Path(const Path& parent, const char* name) : parent_(&parent), name_(name) {}
  /// The item `index` of the array at `parent`.
  Path(const Path& parent, Json::ArrayIndex index) : parent_(&parent), index_(index) {}

  /// "recon_events[3].tof_event.tof0[0].time"; empty for the document.
  std::string Text() const {
    if (parent_ == nullptr) return std::string();
    std::string text = parent_->Text();
    if (name_ == nullptr) return text + "[" + std::to_string(index_) + "]";
    return text.empty() ? std::string(name_) : text + "." + name_;
  }

 private:
  const Path* parent_ = nullptr;
  const char* name_ = nullptr;  // null for an array item
  Json::ArrayIndex index_ = 0;
};

// Reading is done against a path, so that an error names exactly the member that
// was wrong: "recon_events[3].tof_event.tof0[0].time".
class Reader {
 public:
  [[noreturn]] static void Fail(const Path& path, const std::string& problem) {
    throw Exceptions::Exception(Exceptions::recoverable,
                                "Bad spill document at " + path.Text() + ": " + problem,
                                kLocation);
  }

  static const Json::Value* Find(const Json::Value& object, const char* name) {
    return object.find(name, name + std::char_traits<char>::length(name));
  }

  static const Json::Value& Require(const Json::Value& object, const char* name,
                                    const Path& path) {
    const Json::Value* member = Find(object, name);
    if (member == nullptr) Fail(Path(path, name), "required member is missing");
    return *member;
  }

  static void Expect(const Json::Value& value, JsonWrapper::JsonType type, const Path& path) {
    if (!JsonWrapper::IsType(value, type)) {
      Fail(path, "expected " + JsonWrapper::TypeName(type) + ", found " +
                     JsonWrapper::TypeName(value));
    }
  }

  static int RequiredInt(const Json::Value& object, const char* name, const Path& path) {
    const Json::Value& value = Require(object, name, path);
    Expect(value, JsonWrapper::intValue, Path(path, name));
    return value.asInt();
  }

  static int OptionalInt(const Json::Value& object, const char* name, const Path& path,
                         int fallback) {
    const Json::Value* value = Find(object, name);
    if (value == nullptr) return fallback;
    Expect(*value, JsonWrapper::intValue, Path(path, name));
    return value->asInt();
  }

  static double RequiredDouble(const Json::Value& object, const char* name,
                               const Path& path) {
    const Json::Value& value = Require(object, name, path);
    Expect(value, JsonWrapper::realValue, Path(path, name));
    return value.asDouble();
  }

  static std::string RequiredString(const Json::Value& object, const char* name,
                                    const Path& path) {
    const Json::Value& value = Require(object, name, path);
    Expect(value, JsonWrapper::stringValue, Path(path, name));
    return value.asString();
  }

  // An optional object or array: null when absent or null, checked otherwise.
  static const Json::Value* Optional(const Json::Value& object, const char* name,
                                     JsonWrapper::JsonType type, const Path& path) {
    const Json::Value* value = Find(object, name);
    if (value == nullptr || value->isNull()) return nullptr;
    Expect(*value, type, Path(path, name));
    return value;
  }

  static ThreeVector Vector(const Json::Value& value, const Path& path) {
    Expect(value, JsonWrapper::objectValue, path);
    return ThreeVector(RequiredDouble(value, "x", path), RequiredDouble(value, "y", path),
                       RequiredDouble(value, "z", path));
  }

  static std::vector<TOFSpacePoint> SpacePoints(const Json::Value& tof, const char* name,
                                                const Path& path) {
    std::vector<TOFSpacePoint> points;
    const Json::Value* list = Optional(tof, name, JsonWrapper::arrayValue, path);
    if (list == nullptr) return points;
    const Path list_path(path, name);
    points.reserve(list->size());
    for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
      const Json::Value& item = (*list)[i];
      const Path item_path(list_path, i);
      Expect(item, JsonWrapper::objectValue, item_path);
      points.emplace_back(RequiredDouble(item, "time", item_path),
                          RequiredInt(item, "station", item_path),
                          OptionalInt(item, "slab_x", item_path, -1),
                          OptionalInt(item, "slab_y", item_path, -1));
    }
    return points;
  }

  static TOFEvent* TOF(const Json::Value& value, const Path& path) {
    auto tof = std::make_unique<TOFEvent>();
    TOFEventSpacePoint& points = tof->SpacePoints();
    points.TOF0SpacePoints() = SpacePoints(value, "tof0", path);
    points.TOF1SpacePoints() = SpacePoints(value, "tof1", path);
    points.TOF2SpacePoints() = SpacePoints(value, "tof2", path);
    return tof.release();
  }

  // Tracks are read into their place in the event: the track classes have no move
  // constructor, and a copy would copy every point.
  static void Track(const Json::Value& value, const Path& path, SciFiTrack& track) {
    Expect(value, JsonWrapper::objectValue, path);
    track.SetTracker(RequiredInt(value, "tracker", path));
    track.SetPValue(RequiredDouble(value, "p_value", path));
    track.SetCharge(OptionalInt(value, "charge", path, 0));
    const Json::Value* list = Optional(value, "points", JsonWrapper::arrayValue, path);
    if (list == nullptr) return;
    const Path list_path(path, "points");
    std::vector<SciFiTrackPoint>& points = track.GetTrackPoints();
    points.reserve(list->size());
    for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
      const Json::Value& item = (*list)[i];
      const Path item_path(list_path, i);
      Expect(item, JsonWrapper::objectValue, item_path);
      points.emplace_back(RequiredInt(item, "tracker", item_path),
                          RequiredInt(item, "station", item_path),
                          RequiredInt(item, "plane", item_path),
                          Vector(Require(item, "position", item_path),
                                 Path(item_path, "position")),
                          Vector(Require(item, "momentum", item_path),
                                 Path(item_path, "momentum")));
    }
  }

  static void PRTrack(const Json::Value& value, const Path& path, SciFiPRTrack& track) {
    Expect(value, JsonWrapper::objectValue, path);
    track.SetTracker(RequiredInt(value, "tracker", path));
    const Json::Value* list = Optional(value, "space_points", JsonWrapper::arrayValue, path);
    if (list == nullptr) return;
    const Path list_path(path, "space_points");
    std::vector<ThreeVector>& points = track.GetSpacePoints();
    points.reserve(list->size());
    for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
      points.push_back(Vector((*list)[i], Path(list_path, i)));
    }
  }

  static SciFiEvent* SciFi(const Json::Value& value, const Path& path) {
    auto scifi = std::make_unique<SciFiEvent>();
    if (const Json::Value* tracks = Optional(value, "tracks", JsonWrapper::arrayValue, path)) {
      const Path list_path(path, "tracks");
      scifi->GetTracks().reserve(tracks->size());
      for (Json::ArrayIndex i = 0; i < tracks->size(); ++i) {
        Track((*tracks)[i], Path(list_path, i), scifi->GetTracks().emplace_back());
      }
    }
    if (const Json::Value* tracks =
            Optional(value, "pr_tracks", JsonWrapper::arrayValue, path)) {
      const Path list_path(path, "pr_tracks");
      scifi->GetPRTracks().reserve(tracks->size());
      for (Json::ArrayIndex i = 0; i < tracks->size(); ++i) {
        PRTrack((*tracks)[i], Path(list_path, i), scifi->GetPRTracks().emplace_back());
      }
    }
    return scifi.release();
  }

  static ReconCutArray* Cuts(const Json::Value& list, const Path& path) {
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
      const Path item_path(path, i);
      Expect(item, JsonWrapper::objectValue, item_path);
      const Json::Value& passed = Require(item, "passed", item_path);
      Expect(passed, JsonWrapper::booleanValue, Path(item_path, "passed"));
      cuts->push_back(new ReconCutDataBase(
          RequiredString(item, "name", item_path),
          RequiredString(item, "description", item_path), passed.asBool(),
          static_cast<float>(RequiredDouble(item, "value", item_path))));
    }
    guard.cuts = nullptr;
    return cuts.release();
  }

  static ReconEvent* Event(const Json::Value& value, const Path& path) {
    Expect(value, JsonWrapper::objectValue, path);
    auto event = std::make_unique<ReconEvent>();
    event->SetEventNumber(RequiredInt(value, "event_number", path));
    if (const Json::Value* tof = Optional(value, "tof_event", JsonWrapper::objectValue, path)) {
      event->SetTOFEvent(TOF(*tof, Path(path, "tof_event")));
    }
    if (const Json::Value* scifi =
            Optional(value, "scifi_event", JsonWrapper::objectValue, path)) {
      event->SetSciFiEvent(SciFi(*scifi, Path(path, "scifi_event")));
    }
    if (const Json::Value* cuts = Optional(value, "cuts", JsonWrapper::arrayValue, path)) {
      event->SetCutsList(Cuts(*cuts, Path(path, "cuts")));
    }
    return event.release();
  }

  static ErrorsMap Errors(const Json::Value& value, const Path& path) {
    ErrorsMap errors;
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string source = it.name();
      const Path list_path(path, source.c_str());
      Expect(*it, JsonWrapper::arrayValue, list_path);
      std::vector<std::string>& messages = errors[source];
      for (Json::ArrayIndex i = 0; i < it->size(); ++i) {
        Expect((*it)[i], JsonWrapper::stringValue, Path(list_path, i));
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
    const Path top;
    const int version =
        OptionalInt(doc, "format_version", top, JsonCppSpillConverter::kFormatVersion);
    if (version < 1 || version > JsonCppSpillConverter::kFormatVersion) {
      Fail(Path(top, "format_version"),
           "version " + std::to_string(version) +
               " is not supported; this build reads versions 1 to " +
               std::to_string(JsonCppSpillConverter::kFormatVersion));
    }
    auto spill = std::make_unique<Spill>();
    spill->SetRunNumber(RequiredInt(doc, "run_number", top));
    spill->SetSpillNumber(RequiredInt(doc, "spill_number", top));
    spill->SetDaqEventType(RequiredString(doc, "daq_event_type", top));
    if (const Json::Value* daq = Optional(doc, "daq_data", JsonWrapper::objectValue, top)) {
      auto daq_data = std::make_unique<DAQData>();
      daq_data->SetTriggerCount(OptionalInt(*daq, "trigger_count", Path(top, "daq_data"), 0));
      spill->SetDAQData(daq_data.release());
    }
    if (const Json::Value* events =
            Optional(doc, "recon_events", JsonWrapper::arrayValue, top)) {
      spill->SetReconEvents(new ReconEventPArray());
      ReconEventPArray& list = *spill->GetReconEvents();
      list.reserve(events->size());
      const Path list_path(top, "recon_events");
      for (Json::ArrayIndex i = 0; i < events->size(); ++i) {
        const Json::Value& item = (*events)[i];
        // A null entry stands for an event slot with nothing in it, and is kept so.
        list.push_back(item.isNull() ? nullptr : Event(item, Path(list_path, i)));
      }
    }
    if (const Json::Value* errors = Optional(doc, "errors", JsonWrapper::objectValue, top)) {
      spill->SetErrors(Errors(*errors, Path(top, "errors")));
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
