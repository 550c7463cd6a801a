#ifndef VORN_CONVERTER_SPILLSCHEMA_HH
#define VORN_CONVERTER_SPILLSCHEMA_HH

// The members of every record of the spill document, each declared once: its name, its
// JSON type, whether it may be left out (and what that means), and the event-model
// accessors it maps to. The reader (detail/SpillReader.hh), the direct text writer
// (core/IO/SpillText.cc) and the Json::Value writer (CppJsonSpillConverter.cc) all walk
// these lists; docs/spill-format.md describes them for people.
//
// SpillSchema<R>::Members(v) calls v(member) once for each member of the record R, in
// document order, which is JsonCpp's: sorted by name. Each member also carries `check`,
// its place in the order in which the reader judges the members of the record: a
// document with several problems is refused for the first one in that order
// (format_version, for one, is judged before anything else).
//
// The kinds of member:
//   Int, OptionalInt        an int; OptionalInt may be left out, meaning `fallback`
//   Number                  a double, any JSON number
//   Float                   a float, any JSON number; written as the shortest text that
//                           reads back to the same float (FloatAsDocumentNumber)
//   Bool, String            a boolean, a string (valid UTF-8)
//   Object<T>               a record T held by value, its getter handing out the member
//   OwnedObject<T>          a record T held by pointer, owned; optional, null when absent
//   List<T>                 an array of records T held by value; optional, empty when absent
//   OwnedList<T>            an optional array of owned records held by a pointer to a
//                           vector of pointers; with `null_items`, a null item stands for
//                           a null entry, else null entries are left out when written
//   ErrorLists              the errors map: object, source name -> array of string;
//                           optional, and written only when it holds anything
//   Version                 format_version: written as the version this build writes,
//                           read as an optional int that must be a version it reads
// Every string of a required member is required; only Int has an optional form, as only
// ints have defaults. An optional object or array may also be null, which means the
// same as leaving it out.

#include <array>
#include <cstddef>
#include <string_view>

#include "core/DataStructure/Spill.hh"

namespace VORN {
namespace schema {

/// A member's name: a string literal, with its length known where it is written.
struct Name {
  template <std::size_t N>
  constexpr Name(const char (&literal)[N]) : text(literal), size(N - 1) {}
  const char* text;
  std::size_t size;
};

template <auto Get, auto Set>
struct Int {
  Name name;
  int check;
};
template <auto Get, auto Set>
struct OptionalInt {
  Name name;
  int check;
  int fallback;
};
template <auto Get, auto Set>
struct Number {
  Name name;
  int check;
};
template <auto Get, auto Set>
struct Float {
  Name name;
  int check;
};
template <auto Get, auto Set>
struct Bool {
  Name name;
  int check;
};
template <auto Get, auto Set>
struct String {
  Name name;
  int check;
};
template <class T, auto Get, auto Set>
struct Object {
  Name name;
  int check;
};
template <class T, auto Get, auto Set>
struct OwnedObject {
  Name name;
  int check;
};
/// `items(record)` is the record's std::vector<T>, const or not as the record is.
template <class T, class Items>
struct List {
  Name name;
  int check;
  Items items;
};
template <class T, auto Get, auto Set>
struct OwnedList {
  Name name;
  int check;
  bool null_items;
};
template <auto Get, auto Set>
struct ErrorLists {
  Name name;
  int check;
};
struct Version {
  Name name;
  int check;
};

template <class T, class Items>
constexpr List<T, Items> ListOf(Name name, int check, Items items) {
  return {name, check, items};
}

}  // namespace schema

/// The members of the record R; specialised for each record below. The member names
/// are those of every stored spill document: part of the interface.
template <class R>
struct SpillSchema;

template <>
struct SpillSchema<Spill> {
  template <class V>
  static constexpr void Members(V& v) {
    using namespace schema;
    using R = Spill;
    v(OwnedObject<DAQData, &R::GetDAQData, &R::SetDAQData>{"daq_data", 4});
    v(String<&R::GetDaqEventType, &R::SetDaqEventType>{"daq_event_type", 3});
    v(ErrorLists<&R::GetErrors, &R::SetErrors>{"errors", 6});
    v(Version{"format_version", 0});
    v(OwnedList<ReconEvent, &R::GetReconEvents, &R::SetReconEvents>{"recon_events", 5, true});
    v(Int<&R::GetRunNumber, &R::SetRunNumber>{"run_number", 1});
    v(Int<&R::GetSpillNumber, &R::SetSpillNumber>{"spill_number", 2});
  }
};

template <>
struct SpillSchema<DAQData> {
  template <class V>
  static constexpr void Members(V& v) {
    using namespace schema;
    using R = DAQData;
    v(OptionalInt<&R::GetTriggerCount, &R::SetTriggerCount>{"trigger_count", 0, 0});
  }
};

template <>
struct SpillSchema<ReconEvent> {
  template <class V>
  static constexpr void Members(V& v) {
    using namespace schema;
    using R = ReconEvent;
    v(OwnedList<ReconCutDataBase, &R::GetCutsList, &R::SetCutsList>{"cuts", 3, false});
    v(Int<&R::GetEventNumber, &R::SetEventNumber>{"event_number", 0});
    v(OwnedObject<SciFiEvent, &R::GetSciFiEvent, &R::SetSciFiEvent>{"scifi_event", 2});
    v(OwnedObject<TOFEvent, &R::GetTOFEvent, &R::SetTOFEvent>{"tof_event", 1});
  }
};

template <>
struct SpillSchema<TOFEvent> {
  template <class V>
  static constexpr void Members(V& v) {
    using namespace schema;
    v(ListOf<TOFSpacePoint>("tof0", 0, [](auto& tof) -> auto& {
      return tof.SpacePoints().TOF0SpacePoints();
    }));
    v(ListOf<TOFSpacePoint>("tof1", 1, [](auto& tof) -> auto& {
      return tof.SpacePoints().TOF1SpacePoints();
    }));
    v(ListOf<TOFSpacePoint>("tof2", 2, [](auto& tof) -> auto& {
      return tof.SpacePoints().TOF2SpacePoints();
    }));
  }
};

template <>
struct SpillSchema<TOFSpacePoint> {
  template <class V>
  static constexpr void Members(V& v) {
    using namespace schema;
    using R = TOFSpacePoint;
    v(OptionalInt<&R::GetSlabX, &R::SetSlabX>{"slab_x", 1, -1});
    v(OptionalInt<&R::GetSlabY, &R::SetSlabY>{"slab_y", 0, -1});
    v(Int<&R::GetStation, &R::SetStation>{"station", 2});
    v(Number<&R::GetTime, &R::SetTime>{"time", 3});  // ns
  }
};

template <>
struct SpillSchema<SciFiEvent> {
  template <class V>
  static constexpr void Members(V& v) {
    using namespace schema;
    v(ListOf<SciFiPRTrack>("pr_tracks", 1, [](auto& scifi) -> auto& {
      return scifi.GetPRTracks();
    }));
    v(ListOf<SciFiTrack>("tracks", 0, [](auto& scifi) -> auto& { return scifi.GetTracks(); }));
  }
};

template <>
struct SpillSchema<SciFiPRTrack> {
  template <class V>
  static constexpr void Members(V& v) {
    using namespace schema;
    using R = SciFiPRTrack;
    v(ListOf<ThreeVector>("space_points", 1, [](auto& track) -> auto& {
      return track.GetSpacePoints();  // mm
    }));
    v(Int<&R::GetTracker, &R::SetTracker>{"tracker", 0});
  }
};

template <>
struct SpillSchema<SciFiTrack> {
  template <class V>
  static constexpr void Members(V& v) {
    using namespace schema;
    using R = SciFiTrack;
    v(OptionalInt<&R::GetCharge, &R::SetCharge>{"charge", 2, 0});
    v(Number<&R::GetPValue, &R::SetPValue>{"p_value", 1});
    v(ListOf<SciFiTrackPoint>("points", 3, [](auto& track) -> auto& {
      return track.GetTrackPoints();
    }));
    v(Int<&R::GetTracker, &R::SetTracker>{"tracker", 0});
  }
};

template <>
struct SpillSchema<SciFiTrackPoint> {
  template <class V>
  static constexpr void Members(V& v) {
    using namespace schema;
    using R = SciFiTrackPoint;
    v(Object<ThreeVector, &R::GetMomentum, &R::SetMomentum>{"momentum", 0});  // MeV/c
    v(Int<&R::GetPlane, &R::SetPlane>{"plane", 2});
    v(Object<ThreeVector, &R::GetPosition, &R::SetPosition>{"position", 1});  // mm
    v(Int<&R::GetStation, &R::SetStation>{"station", 3});
    v(Int<&R::GetTracker, &R::SetTracker>{"tracker", 4});
  }
};

template <>
struct SpillSchema<ThreeVector> {
  template <class V>
  static constexpr void Members(V& v) {
    using namespace schema;
    using R = ThreeVector;
    v(Number<&R::X, &R::SetX>{"x", 2});
    v(Number<&R::Y, &R::SetY>{"y", 1});
    v(Number<&R::Z, &R::SetZ>{"z", 0});
  }
};

template <>
struct SpillSchema<ReconCutDataBase> {
  template <class V>
  static constexpr void Members(V& v) {
    using namespace schema;
    using R = ReconCutDataBase;
    v(String<&R::GetCutDescription, &R::SetCutDescription>{"description", 2});
    v(String<&R::GetCutName, &R::SetCutName>{"name", 3});
    v(Bool<&R::GetCutPassed, &R::SetCutPassed>{"passed", 0});
    v(Float<&R::GetCutValue, &R::SetCutValue>{"value", 1});
  }
};

namespace schema {

/// What a walk over a record's members finds, for the checks below.
struct Census {
  int count = 0;
  unsigned long checks = 0;  // a bit for each `check` seen
  bool sorted = true;
  const char* last = nullptr;
  std::size_t longest = 0;  // the length of the longest name

  static constexpr bool Before(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
      ++a;
      ++b;
    }
    return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
  }
  template <class M>
  constexpr void operator()(const M& member) {
    if (last != nullptr && !Before(last, member.name.text)) sorted = false;
    last = member.name.text;
    if (member.name.size > longest) longest = member.name.size;
    checks |= 1ul << member.check;
    ++count;
  }
};

template <class R>
constexpr Census CensusOf() {
  Census census;
  SpillSchema<R>::Members(census);
  return census;
}

/// How many members the record R has.
template <class R>
constexpr int MemberCount() {
  return CensusOf<R>().count;
}

/// The names of R's members, indexed by their checks.
template <class R>
struct NamesByCheck {
  std::array<std::string_view, MemberCount<R>()> names{};
  template <class M>
  constexpr void operator()(const M& member) {
    names[member.check] = std::string_view(member.name.text, member.name.size);
  }
};
template <class R>
constexpr std::array<std::string_view, MemberCount<R>()> MakeNamesByCheck() {
  NamesByCheck<R> walk;
  SpillSchema<R>::Members(walk);
  return walk.names;
}
template <class R>
inline constexpr std::array<std::string_view, MemberCount<R>()> kNamesByCheck =
    MakeNamesByCheck<R>();

/// Whether R's members are in document order and their checks number them 0, 1, 2...
/// without a gap or a repeat, so that the reader judges each member exactly once.
template <class R>
constexpr bool IsWellFormed() {
  const Census census = CensusOf<R>();
  return census.sorted && census.checks == (1ul << census.count) - 1;
}

static_assert(IsWellFormed<Spill>());
static_assert(IsWellFormed<DAQData>());
static_assert(IsWellFormed<ReconEvent>());
static_assert(IsWellFormed<TOFEvent>());
static_assert(IsWellFormed<TOFSpacePoint>());
static_assert(IsWellFormed<SciFiEvent>());
static_assert(IsWellFormed<SciFiPRTrack>());
static_assert(IsWellFormed<SciFiTrack>());
static_assert(IsWellFormed<SciFiTrackPoint>());
static_assert(IsWellFormed<ThreeVector>());
static_assert(IsWellFormed<ReconCutDataBase>());

/// The length of the longest member name of any record.
template <class... R>
constexpr std::size_t LongestName() {
  std::size_t longest = 0;
  ((longest = CensusOf<R>().longest > longest ? CensusOf<R>().longest : longest), ...);
  return longest;
}
inline constexpr std::size_t kLongestName =
    LongestName<Spill, DAQData, ReconEvent, TOFEvent, TOFSpacePoint, SciFiEvent, SciFiPRTrack,
                SciFiTrack, SciFiTrackPoint, ThreeVector, ReconCutDataBase>();

}  // namespace schema
}  // namespace VORN

#endif
