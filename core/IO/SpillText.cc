#include "core/IO/SpillText.hh"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/Converter/JsonCppSpillConverter.hh"
#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonWrapper.hh"

namespace VORN {

namespace {

// Writes the spill document straight from the Data, without building a Json::Value:
// the text is the one JsonWrapper::JsonToString writes for CppJsonSpillConverter's
// document, members in the same (sorted) order and numbers in the same form.
class SpillWriter {
 public:
  explicit SpillWriter(std::string& out) : _out(out) {}

  void Spill(const VORN::Spill& spill) {
    Open('{');
    if (const DAQData* daq = spill.GetDAQData()) {
      Key("daq_data");
      Open('{');
      Key("trigger_count");
      Int(daq->GetTriggerCount());
      Close('}');
    }
    Key("daq_event_type");
    String(spill.GetDaqEventType());
    if (!spill.GetErrors().empty()) {
      Key("errors");
      Open('{');
      for (const auto& [source, messages] : spill.GetErrors()) {
        Key(source);
        Open('[');
        for (const std::string& message : messages) {
          Item();
          String(message);
        }
        Close(']');
      }
      Close('}');
    }
    Key("format_version");
    Int(JsonCppSpillConverter::kFormatVersion);
    if (const ReconEventPArray* events = spill.GetReconEvents()) {
      Key("recon_events");
      Open('[');
      for (const ReconEvent* event : *events) {
        Item();
        if (event) {
          Event(*event);
        } else {
          Null();
        }
      }
      Close(']');
    }
    Key("run_number");
    Int(spill.GetRunNumber());
    Key("spill_number");
    Int(spill.GetSpillNumber());
    Close('}');
  }

 private:
  void Event(const ReconEvent& event) {
    Open('{');
    if (const ReconCutArray* cuts = event.GetCutsList()) {
      Key("cuts");
      Open('[');
      for (const ReconCutDataBase* cut : *cuts) {
        if (cut == nullptr) continue;
        Item();
        Open('{');
        Key("description");
        String(cut->GetCutDescription());
        Key("name");
        String(cut->GetCutName());
        Key("passed");
        Bool(cut->GetCutPassed());
        Key("value");
        Float(cut->GetCutValue());
        Close('}');
      }
      Close(']');
    }
    Key("event_number");
    Int(event.GetEventNumber());
    if (const SciFiEvent* scifi = event.GetSciFiEvent()) {
      Key("scifi_event");
      SciFi(*scifi);
    }
    if (const TOFEvent* tof = event.GetTOFEvent()) {
      Key("tof_event");
      Open('{');
      const TOFEventSpacePoint& points = tof->SpacePoints();
      Key("tof0");
      SpacePoints(points.TOF0SpacePoints());
      Key("tof1");
      SpacePoints(points.TOF1SpacePoints());
      Key("tof2");
      SpacePoints(points.TOF2SpacePoints());
      Close('}');
    }
    Close('}');
  }

  void SpacePoints(const std::vector<TOFSpacePoint>& points) {
    Open('[');
    for (const TOFSpacePoint& point : points) {
      Item();
      Open('{');
      Key("slab_x");
      Int(point.GetSlabX());
      Key("slab_y");
      Int(point.GetSlabY());
      Key("station");
      Int(point.GetStation());
      Key("time");
      Number(point.GetTime());
      Close('}');
    }
    Close(']');
  }

  void SciFi(const SciFiEvent& scifi) {
    Open('{');
    Key("pr_tracks");
    Open('[');
    for (const SciFiPRTrack& track : scifi.GetPRTracks()) {
      Item();
      Open('{');
      Key("space_points");
      Open('[');
      for (const ThreeVector& point : track.GetSpacePoints()) {
        Item();
        Vector(point);
      }
      Close(']');
      Key("tracker");
      Int(track.GetTracker());
      Close('}');
    }
    Close(']');
    Key("tracks");
    Open('[');
    for (const SciFiTrack& track : scifi.GetTracks()) {
      Item();
      Open('{');
      Key("charge");
      Int(track.GetCharge());
      Key("p_value");
      Number(track.GetPValue());
      Key("points");
      Open('[');
      for (const SciFiTrackPoint& point : track.GetTrackPoints()) {
        Item();
        Open('{');
        Key("momentum");
        Vector(point.GetMomentum());
        Key("plane");
        Int(point.GetPlane());
        Key("position");
        Vector(point.GetPosition());
        Key("station");
        Int(point.GetStation());
        Key("tracker");
        Int(point.GetTracker());
        Close('}');
      }
      Close(']');
      Key("tracker");
      Int(track.GetTracker());
      Close('}');
    }
    Close(']');
    Close('}');
  }

  void Vector(const ThreeVector& vector) {
    Open('{');
    Key("x");
    Number(vector.X());
    Key("y");
    Number(vector.Y());
    Key("z");
    Number(vector.Z());
    Close('}');
  }

  // Separators: a comma goes before every member or item but the first of its parent.
  void Open(char bracket) {
    _out += bracket;
    _first = true;
  }
  void Close(char bracket) {
    _out += bracket;
    _first = false;
  }
  void Item() {
    if (!_first) _out += ',';
    _first = false;
  }
  void Key(const char* name) { Key(name, std::strlen(name)); }
  void Key(const std::string& name) { Key(name.data(), name.size()); }
  void Key(const char* name, size_t size) {
    Item();
    JsonWrapper::AppendString(name, name + size, _out);
    _out += ':';
    _first = true;
  }

  void String(const std::string& text) {
    JsonWrapper::AppendString(text.data(), text.data() + text.size(), _out);
    _first = false;
  }
  void Bool(bool value) {
    _out += value ? "true" : "false";
    _first = false;
  }
  void Null() {
    _out += "null";
    _first = false;
  }
  void Int(long long value) {
    char buffer[24];
    const auto written = std::to_chars(buffer, buffer + sizeof(buffer), value);
    _out.append(buffer, written.ptr);
    _first = false;
  }
  void Number(double value) {
    JsonWrapper::AppendNumber(value, _out);
    _first = false;
  }
  // As CppJsonSpillConverter stores a float: the double nearest its shortest text.
  void Float(float value) {
    double widened = value;
    if (std::isfinite(value)) {
      char buffer[32];
      const auto written = std::to_chars(buffer, buffer + sizeof(buffer), value);
      std::from_chars(buffer, written.ptr, widened);
    }
    Number(widened);
  }

  std::string& _out;
  bool _first = true;
};

}  // namespace

std::string DataToJsonText(const Data& data) {
  const Spill* spill = data.GetSpill();
  if (spill == nullptr) {
    throw Exceptions::Exception(Exceptions::recoverable, "Data holds no spill",
                                "VORN::DataToJsonText");
  }
  std::string text;
  text.reserve(4096);
  SpillWriter(text).Spill(*spill);
  return text;
}

Data* DataFromJsonText(const std::string& text) {
  const Json::Value doc = JsonWrapper::StringToJson(text);
  return JsonCppSpillConverter().convert(&doc);
}

}  // namespace VORN
