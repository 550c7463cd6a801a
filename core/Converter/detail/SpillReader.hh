#ifndef VORN_CONVERTER_DETAIL_SPILLREADER_HH
#define VORN_CONVERTER_DETAIL_SPILLREADER_HH

// Reads a spill document into a new Spill, over any JSON tree that an `Ops` class
// describes, so that JsonCpp's trees and simdjson's parse the document by the same
// rules and fail with the same messages.
//
// Ops gives: a cheap handle type `Node`; Find(object, name, &member) (the last member
// of that name, as JsonCpp keeps it); IsType(node, JsonType) by JsonWrapper's rules;
// TypeName(node); IsNull; AsInt, AsDouble, AsString, AsBool; Size(array); ForEach(array,
// f(index, item)); ForEachMember(object, f(name, value)) in JsonCpp's (sorted) member order;
// WholeNumberText(node, &text), the decimal text of a whole number (false for anything
// else); and kStringsAreValidUtf8, true when the tree's parser has already checked that
// every string of the document is valid UTF-8, so that the reader need not.

#include <charconv>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/Converter/JsonCppSpillConverter.hh"
#include "core/DataStructure/Data.hh"
#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonWrapper.hh"

namespace VORN {
namespace detail {

/// Where a value sits in the document: a chain through the readers' frames, spelt out
/// only when an error names it, so that reading a good document builds no path texts.
class Path {
 public:
  /// The document itself.
  Path() = default;
  /// The member `name` of the object at `parent`; `name` must outlive the path.
  Path(const Path& parent, const char* name) : parent_(&parent), name_(name) {}
  /// The item `index` of the array at `parent`.
  Path(const Path& parent, size_t index) : parent_(&parent), index_(index) {}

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
  size_t index_ = 0;
};

/// The decimal text of `number` when it is a whole, finite number; false otherwise.
inline bool WholeDoubleText(double number, std::string* text) {
  double integral = 0.;
  if (!std::isfinite(number) || std::modf(number, &integral) != 0.) return false;
  if (std::fabs(number) < 1e18) {
    *text = std::to_string(static_cast<long long>(number));
  } else {
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof(buffer), number);
    text->assign(buffer, written.ptr);
  }
  return true;
}

/// Reads one spill document, walked through `Ops`, into a new Spill.
template <typename Ops>
class SpillReader {
 public:
  using Node = typename Ops::Node;

  /// A new Spill read from `doc`; throws Exceptions::Exception naming the bad member.
  static Spill* ReadSpill(Node doc) {
    if (!Ops::IsType(doc, JsonWrapper::objectValue)) {
      throw Exceptions::Exception(
          Exceptions::recoverable,
          "Bad spill document: expected a JSON object, found " + Ops::TypeName(doc), kLocation);
    }
    const Path top;
    const int version = OptionalInt(doc, "format_version", top, JsonCppSpillConverter::kFormatVersion);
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
    Node daq;
    if (Optional(doc, "daq_data", JsonWrapper::objectValue, top, &daq)) {
      auto daq_data = std::make_unique<DAQData>();
      daq_data->SetTriggerCount(OptionalInt(daq, "trigger_count", Path(top, "daq_data"), 0));
      spill->SetDAQData(daq_data.release());
    }
    Node events;
    if (Optional(doc, "recon_events", JsonWrapper::arrayValue, top, &events)) {
      spill->SetReconEvents(new ReconEventPArray());
      ReconEventPArray& list = *spill->GetReconEvents();
      list.reserve(Ops::Size(events));
      const Path list_path(top, "recon_events");
      Ops::ForEach(events, [&](size_t i, Node item) {
        // A null entry stands for an event slot with nothing in it, and is kept so.
        list.push_back(nullptr);
        if (!Ops::IsNull(item)) list.back() = Event(item, Path(list_path, i));
      });
    }
    Node errors;
    if (Optional(doc, "errors", JsonWrapper::objectValue, top, &errors)) {
      spill->SetErrors(Errors(errors, Path(top, "errors")));
    }
    return spill.release();
  }

 private:
  // This location and the texts of Fail are stored in spills: part of the interface.
  static constexpr const char* kLocation = "JsonCppSpillConverter::_convert";

  [[noreturn]] static void Fail(const Path& path, const std::string& problem) {
    throw Exceptions::Exception(Exceptions::recoverable,
                                "Bad spill document at " + path.Text() + ": " + problem,
                                kLocation);
  }

  static Node Require(Node object, const char* name, const Path& path) {
    Node member;
    if (!Ops::Find(object, name, &member)) Fail(Path(path, name), "required member is missing");
    return member;
  }

  static void Expect(Node value, JsonWrapper::JsonType type, const Path& path) {
    if (Ops::IsType(value, type)) return;
    std::string number;
    if (type == JsonWrapper::intValue && Ops::WholeNumberText(value, &number)) {
      Fail(path, "integer out of range: " + number + " is not within " +
                     std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX));
    }
    Fail(path, "expected " + JsonWrapper::TypeName(type) + ", found " + Ops::TypeName(value));
  }

  // Strings go into the spill only as valid UTF-8, so that every spill can be written
  // as JSON text and read by Python.
  static std::string Text(Node value, const Path& path) {
    std::string text = Ops::AsString(value);
    if constexpr (!Ops::kStringsAreValidUtf8) {
      if (!JsonWrapper::IsValidUtf8(text)) Fail(path, "not valid UTF-8");
    }
    return text;
  }

  static int RequiredInt(Node object, const char* name, const Path& path) {
    const Node value = Require(object, name, path);
    Expect(value, JsonWrapper::intValue, Path(path, name));
    return Ops::AsInt(value);
  }

  static int OptionalInt(Node object, const char* name, const Path& path, int fallback) {
    Node value;
    if (!Ops::Find(object, name, &value)) return fallback;
    Expect(value, JsonWrapper::intValue, Path(path, name));
    return Ops::AsInt(value);
  }

  static double RequiredDouble(Node object, const char* name, const Path& path) {
    const Node value = Require(object, name, path);
    Expect(value, JsonWrapper::realValue, Path(path, name));
    return Ops::AsDouble(value);
  }

  static std::string RequiredString(Node object, const char* name, const Path& path) {
    const Node value = Require(object, name, path);
    const Path member_path(path, name);
    Expect(value, JsonWrapper::stringValue, member_path);
    return Text(value, member_path);
  }

  // An optional object or array: false when absent or null, checked otherwise.
  static bool Optional(Node object, const char* name, JsonWrapper::JsonType type,
                       const Path& path, Node* value) {
    if (!Ops::Find(object, name, value) || Ops::IsNull(*value)) return false;
    Expect(*value, type, Path(path, name));
    return true;
  }

  static ThreeVector Vector(Node value, const Path& path) {
    Expect(value, JsonWrapper::objectValue, path);
    return ThreeVector(RequiredDouble(value, "x", path), RequiredDouble(value, "y", path),
                       RequiredDouble(value, "z", path));
  }

  static void SpacePoints(Node tof, const char* name, const Path& path,
                          std::vector<TOFSpacePoint>& points) {
    Node list;
    if (!Optional(tof, name, JsonWrapper::arrayValue, path, &list)) return;
    const Path list_path(path, name);
    points.reserve(Ops::Size(list));
    Ops::ForEach(list, [&](size_t i, Node item) {
      const Path item_path(list_path, i);
      Expect(item, JsonWrapper::objectValue, item_path);
      points.emplace_back(RequiredDouble(item, "time", item_path),
                          RequiredInt(item, "station", item_path),
                          OptionalInt(item, "slab_x", item_path, -1),
                          OptionalInt(item, "slab_y", item_path, -1));
    });
  }

  static TOFEvent* TOF(Node value, const Path& path) {
    auto tof = std::make_unique<TOFEvent>();
    TOFEventSpacePoint& points = tof->SpacePoints();
    SpacePoints(value, "tof0", path, points.TOF0SpacePoints());
    SpacePoints(value, "tof1", path, points.TOF1SpacePoints());
    SpacePoints(value, "tof2", path, points.TOF2SpacePoints());
    return tof.release();
  }

  // Tracks are read into their place in the event: the track classes have no move
  // constructor, and a copy would copy every point.
  static void Track(Node value, const Path& path, SciFiTrack& track) {
    Expect(value, JsonWrapper::objectValue, path);
    track.SetTracker(RequiredInt(value, "tracker", path));
    track.SetPValue(RequiredDouble(value, "p_value", path));
    track.SetCharge(OptionalInt(value, "charge", path, 0));
    Node list;
    if (!Optional(value, "points", JsonWrapper::arrayValue, path, &list)) return;
    const Path list_path(path, "points");
    std::vector<SciFiTrackPoint>& points = track.GetTrackPoints();
    points.reserve(Ops::Size(list));
    Ops::ForEach(list, [&](size_t i, Node item) {
      const Path item_path(list_path, i);
      Expect(item, JsonWrapper::objectValue, item_path);
      points.emplace_back(
          RequiredInt(item, "tracker", item_path), RequiredInt(item, "station", item_path),
          RequiredInt(item, "plane", item_path),
          Vector(Require(item, "position", item_path), Path(item_path, "position")),
          Vector(Require(item, "momentum", item_path), Path(item_path, "momentum")));
    });
  }

  static void PRTrack(Node value, const Path& path, SciFiPRTrack& track) {
    Expect(value, JsonWrapper::objectValue, path);
    track.SetTracker(RequiredInt(value, "tracker", path));
    Node list;
    if (!Optional(value, "space_points", JsonWrapper::arrayValue, path, &list)) return;
    const Path list_path(path, "space_points");
    std::vector<ThreeVector>& points = track.GetSpacePoints();
    points.reserve(Ops::Size(list));
    Ops::ForEach(list, [&](size_t i, Node item) {
      points.push_back(Vector(item, Path(list_path, i)));
    });
  }

  static SciFiEvent* SciFi(Node value, const Path& path) {
    auto scifi = std::make_unique<SciFiEvent>();
    Node tracks;
    if (Optional(value, "tracks", JsonWrapper::arrayValue, path, &tracks)) {
      const Path list_path(path, "tracks");
      scifi->GetTracks().reserve(Ops::Size(tracks));
      Ops::ForEach(tracks, [&](size_t i, Node item) {
        Track(item, Path(list_path, i), scifi->GetTracks().emplace_back());
      });
    }
    Node pr_tracks;
    if (Optional(value, "pr_tracks", JsonWrapper::arrayValue, path, &pr_tracks)) {
      const Path list_path(path, "pr_tracks");
      scifi->GetPRTracks().reserve(Ops::Size(pr_tracks));
      Ops::ForEach(pr_tracks, [&](size_t i, Node item) {
        PRTrack(item, Path(list_path, i), scifi->GetPRTracks().emplace_back());
      });
    }
    return scifi.release();
  }

  static ReconCutArray* Cuts(Node list, const Path& path) {
    auto cuts = std::make_unique<ReconCutArray>();
    // Records are owned by `cuts` only once the whole list has been read; until then
    // this guard frees them on an error.
    struct Guard {
      ReconCutArray* cuts;
      ~Guard() {
        if (cuts) for (ReconCutDataBase* cut : *cuts) delete cut;
      }
    } guard{cuts.get()};
    cuts->reserve(Ops::Size(list));
    Ops::ForEach(list, [&](size_t i, Node item) {
      const Path item_path(path, i);
      Expect(item, JsonWrapper::objectValue, item_path);
      const Node passed = Require(item, "passed", item_path);
      Expect(passed, JsonWrapper::booleanValue, Path(item_path, "passed"));
      auto cut = std::make_unique<ReconCutDataBase>(
          RequiredString(item, "name", item_path),
          RequiredString(item, "description", item_path), Ops::AsBool(passed),
          static_cast<float>(RequiredDouble(item, "value", item_path)));
      cuts->push_back(cut.get());
      cut.release();
    });
    guard.cuts = nullptr;
    return cuts.release();
  }

  static ReconEvent* Event(Node value, const Path& path) {
    Expect(value, JsonWrapper::objectValue, path);
    auto event = std::make_unique<ReconEvent>();
    event->SetEventNumber(RequiredInt(value, "event_number", path));
    Node part;
    if (Optional(value, "tof_event", JsonWrapper::objectValue, path, &part)) {
      event->SetTOFEvent(TOF(part, Path(path, "tof_event")));
    }
    if (Optional(value, "scifi_event", JsonWrapper::objectValue, path, &part)) {
      event->SetSciFiEvent(SciFi(part, Path(path, "scifi_event")));
    }
    if (Optional(value, "cuts", JsonWrapper::arrayValue, path, &part)) {
      event->SetCutsList(Cuts(part, Path(path, "cuts")));
    }
    return event.release();
  }

  static ErrorsMap Errors(Node value, const Path& path) {
    ErrorsMap errors;
    Ops::ForEachMember(value, [&](const std::string& source, Node list) {
      if constexpr (!Ops::kStringsAreValidUtf8) {
        // The name cannot go into the path: the message must be valid UTF-8 itself.
        if (!JsonWrapper::IsValidUtf8(source)) Fail(path, "a member name is not valid UTF-8");
      }
      const Path list_path(path, source.c_str());
      Expect(list, JsonWrapper::arrayValue, list_path);
      std::vector<std::string>& messages = errors[source];
      Ops::ForEach(list, [&](size_t i, Node item) {
        const Path item_path(list_path, i);
        Expect(item, JsonWrapper::stringValue, item_path);
        messages.push_back(Text(item, item_path));
      });
    });
    return errors;
  }
};

}  // namespace detail
}  // namespace VORN

#endif
