#include "core/Converter/CppJsonSpillConverter.hh"

#include <memory>

#include "core/Converter/JsonCppSpillConverter.hh"
#include "core/Converter/SpillStrings.hh"
#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonWrapper.hh"

namespace VORN {

namespace {

// Members are named by string literals, which outlive every document, so the document
// keeps a pointer to each name rather than a copy of it.
Json::Value& Member(Json::Value& object, const char* literal_name) {
  return object[Json::StaticString(literal_name)];
}

Json::Value Vector(const ThreeVector& vector) {
  Json::Value value(Json::objectValue);
  Member(value, "x") = vector.X();
  Member(value, "y") = vector.Y();
  Member(value, "z") = vector.Z();
  return value;
}

Json::Value SpacePoints(const std::vector<TOFSpacePoint>& points) {
  Json::Value list(Json::arrayValue);
  for (const TOFSpacePoint& point : points) {
    Json::Value item(Json::objectValue);
    Member(item, "time") = point.GetTime();
    Member(item, "station") = point.GetStation();
    Member(item, "slab_x") = point.GetSlabX();
    Member(item, "slab_y") = point.GetSlabY();
    list.append(std::move(item));
  }
  return list;
}

Json::Value TOF(const TOFEvent& tof) {
  Json::Value value(Json::objectValue);
  const TOFEventSpacePoint& points = tof.SpacePoints();
  Member(value, "tof0") = SpacePoints(points.TOF0SpacePoints());
  Member(value, "tof1") = SpacePoints(points.TOF1SpacePoints());
  Member(value, "tof2") = SpacePoints(points.TOF2SpacePoints());
  return value;
}

Json::Value SciFi(const SciFiEvent& scifi) {
  Json::Value value(Json::objectValue);
  Json::Value& tracks = Member(value, "tracks") = Json::Value(Json::arrayValue);
  for (const SciFiTrack& track : scifi.GetTracks()) {
    Json::Value item(Json::objectValue);
    Member(item, "tracker") = track.GetTracker();
    Member(item, "p_value") = track.GetPValue();
    Member(item, "charge") = track.GetCharge();
    Json::Value& points = Member(item, "points") = Json::Value(Json::arrayValue);
    for (const SciFiTrackPoint& point : track.GetTrackPoints()) {
      Json::Value p(Json::objectValue);
      Member(p, "tracker") = point.GetTracker();
      Member(p, "station") = point.GetStation();
      Member(p, "plane") = point.GetPlane();
      Member(p, "position") = Vector(point.GetPosition());
      Member(p, "momentum") = Vector(point.GetMomentum());
      points.append(std::move(p));
    }
    tracks.append(std::move(item));
  }
  Json::Value& pr_tracks = Member(value, "pr_tracks") = Json::Value(Json::arrayValue);
  for (const SciFiPRTrack& track : scifi.GetPRTracks()) {
    Json::Value item(Json::objectValue);
    Member(item, "tracker") = track.GetTracker();
    Json::Value& points = Member(item, "space_points") = Json::Value(Json::arrayValue);
    for (const ThreeVector& point : track.GetSpacePoints()) points.append(Vector(point));
    pr_tracks.append(std::move(item));
  }
  return value;
}

Json::Value Cuts(const ReconCutArray& cuts) {
  Json::Value list(Json::arrayValue);
  for (const ReconCutDataBase* cut : cuts) {
    if (cut == nullptr) continue;
    Json::Value item(Json::objectValue);
    Member(item, "name") = cut->GetCutName();
    Member(item, "description") = cut->GetCutDescription();
    Member(item, "passed") = cut->GetCutPassed();
    Member(item, "value") = JsonWrapper::FloatAsDocumentNumber(cut->GetCutValue());
    list.append(std::move(item));
  }
  return list;
}

Json::Value Event(const ReconEvent& event) {
  Json::Value value(Json::objectValue);
  Member(value, "event_number") = event.GetEventNumber();
  if (event.GetTOFEvent()) Member(value, "tof_event") = TOF(*event.GetTOFEvent());
  if (event.GetSciFiEvent()) Member(value, "scifi_event") = SciFi(*event.GetSciFiEvent());
  if (event.GetCutsList()) Member(value, "cuts") = Cuts(*event.GetCutsList());
  return value;
}

}  // namespace

Json::Value* CppJsonSpillConverter::_convert(const Data* data) const {
  const Spill* spill = data->GetSpill();
  if (spill == nullptr) {
    // Error text stored in spills and matched by callers: part of the interface.
    throw Exceptions::Exception(Exceptions::recoverable, "Data holds no spill",
                                "CppJsonSpillConverter::_convert");
  }
  CheckSpillStrings(*spill, "CppJsonSpillConverter::_convert");
  auto doc = std::make_unique<Json::Value>(Json::objectValue);
  Json::Value& out = *doc;
  Member(out, "format_version") = JsonCppSpillConverter::kFormatVersion;
  Member(out, "run_number") = spill->GetRunNumber();
  Member(out, "spill_number") = spill->GetSpillNumber();
  Member(out, "daq_event_type") = spill->GetDaqEventType();
  if (const DAQData* daq = spill->GetDAQData()) {
    Member(Member(out, "daq_data"), "trigger_count") = daq->GetTriggerCount();
  }
  if (const ReconEventPArray* events = spill->GetReconEvents()) {
    Json::Value& list = Member(out, "recon_events") = Json::Value(Json::arrayValue);
    for (const ReconEvent* event : *events) {
      list.append(event ? Event(*event) : Json::Value());
    }
  }
  if (!spill->GetErrors().empty()) {
    Json::Value& errors = Member(out, "errors") = Json::Value(Json::objectValue);
    for (const auto& [source, messages] : spill->GetErrors()) {
      Json::Value& list = errors[source] = Json::Value(Json::arrayValue);
      for (const std::string& message : messages) list.append(message);
    }
  }
  return doc.release();
}

}  // namespace VORN
