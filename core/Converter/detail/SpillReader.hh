#ifndef VORN_CONVERTER_DETAIL_SPILLREADER_HH
#define VORN_CONVERTER_DETAIL_SPILLREADER_HH

// Reads a spill document into a new Spill, over any JSON tree that an `Ops` class
// describes, so that JsonCpp's trees and simdjson's parse the document by the same
// rules and fail with the same messages. The members of each record are those that
// SpillSchema lists, judged in the order of their `check`.
//
// Ops gives: a cheap handle type `Node`; FindMembers(object, names, slots), which sets
// slots[i].value and slots[i].present for the member names[i] (the last member of that
// name, as JsonCpp keeps it) and leaves the slots of absent members as they are; IsType(node, JsonType) by JsonWrapper's rules;
// TypeName(node); IsNull; AsInt, or ReadInt(node, &number), which judges and reads an
// int at one look and is false for what IsType(intValue) refuses; AsDouble, AsString,
// AsBool; Size(array); ForEach(array,
// f(index, item)); ForEachMember(object, f(name, value)) in JsonCpp's (sorted) member order;
// WholeNumberText(node, &text), the decimal text of a whole number (false for anything
// else); and kStringsAreValidUtf8, true when the tree's parser has already checked that
// every string of the document is valid UTF-8, so that the reader need not.

#include <charconv>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <type_traits>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Converter/JsonCppSpillConverter.hh"
#include "core/Converter/SpillSchema.hh"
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
    auto spill = std::make_unique<Spill>();
    ReadMembers(doc, *spill, Path());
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

  // A member of the object being read: its value, when the object has it.
  struct Slot {
    Node value{};
    bool present = false;
  };

  static Node Require(const Slot& slot, const schema::Name& name, const Path& path) {
    if (!slot.present) Fail(Path(path, name.text), "required member is missing");
    return slot.value;
  }

  static void Expect(Node value, JsonWrapper::JsonType type, const Path& path) {
    if (!Ops::IsType(value, type)) Refuse(value, type, path);
  }

  // Why `value` is not of `type`: kept out of line, so that the check inlines.
  [[noreturn]] static void Refuse(Node value, JsonWrapper::JsonType type, const Path& path) {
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

  // Whether the ops judge and read an int at one look.
  template <class O, class = void>
  struct HasReadInt : std::false_type {};
  template <class O>
  struct HasReadInt<O, std::void_t<decltype(&O::ReadInt)>> : std::true_type {};

  // The int `value` holds.
  static int Int(Node value, const schema::Name& name, const Path& path) {
    if constexpr (HasReadInt<Ops>::value) {
      int number = 0;
      if (!Ops::ReadInt(value, number)) {
        Refuse(value, JsonWrapper::intValue, Path(path, name.text));
      }
      return number;
    } else {
      Expect(value, JsonWrapper::intValue, Path(path, name.text));
      return Ops::AsInt(value);
    }
  }

  static int RequiredInt(const Slot& slot, const schema::Name& name, const Path& path) {
    return Int(Require(slot, name, path), name, path);
  }

  static int OptionalInt(const Slot& slot, const schema::Name& name, const Path& path,
                         int fallback) {
    if (!slot.present) return fallback;
    return Int(slot.value, name, path);
  }

  static double RequiredDouble(const Slot& slot, const schema::Name& name, const Path& path) {
    const Node value = Require(slot, name, path);
    Expect(value, JsonWrapper::realValue, Path(path, name.text));
    return Ops::AsDouble(value);
  }

  static std::string RequiredString(const Slot& slot, const schema::Name& name,
                                    const Path& path) {
    const Node value = Require(slot, name, path);
    const Path member_path(path, name.text);
    Expect(value, JsonWrapper::stringValue, member_path);
    return Text(value, member_path);
  }

  template <class T>
  static T Required(const Slot& slot, const schema::Name& name, const Path& path) {
    if constexpr (std::is_same_v<T, int>) {
      return RequiredInt(slot, name, path);
    } else if constexpr (std::is_same_v<T, double>) {
      return RequiredDouble(slot, name, path);
    } else if constexpr (std::is_same_v<T, float>) {
      return static_cast<float>(RequiredDouble(slot, name, path));
    } else if constexpr (std::is_same_v<T, bool>) {
      const Node value = Require(slot, name, path);
      Expect(value, JsonWrapper::booleanValue, Path(path, name.text));
      return Ops::AsBool(value);
    } else {
      static_assert(std::is_same_v<T, std::string>, "a member of no JSON scalar type");
      return RequiredString(slot, name, path);
    }
  }

  // An optional object or array: false when absent or null, checked otherwise.
  static bool Optional(const Slot& slot, const schema::Name& name, JsonWrapper::JsonType type,
                       const Path& path) {
    if (!slot.present || Ops::IsNull(slot.value)) return false;
    Expect(slot.value, type, Path(path, name.text));
    return true;
  }

  // Reads the members of `record` from the object `object`: finds them all in one
  // pass over the object, then judges them one at a time in the order of their checks.
  template <class R>
  static void ReadMembers(Node object, R& record, const Path& path) {
    constexpr int kCount = schema::MemberCount<R>();
    Slot slots[kCount];
    Ops::FindMembers(object, schema::kNamesByCheck<R>, slots);
    ReadInCheckOrder(slots, record, path, std::make_integer_sequence<int, kCount>());
  }
  template <class R, int... Check>
  static void ReadInCheckOrder(const Slot* slots, R& record, const Path& path,
                               std::integer_sequence<int, Check...>) {
    (ReadMember<Check>(slots[Check], record, path), ...);
  }
  template <int Check, class R>
  static void ReadMember(const Slot& slot, R& record, const Path& path) {
    MemberReader<R, Check> reader{slot, record, path};
    SpillSchema<R>::Members(reader);
  }

  // A new record T read from `value`, which must be an object.
  template <class T>
  static T* ReadOwned(Node value, const Path& path) {
    Expect(value, JsonWrapper::objectValue, path);
    auto record = std::make_unique<T>();
    ReadMembers(value, *record, path);
    return record.release();
  }

  // The reader of the member of R whose check is `Check`, found in `slot`: it passes
  // over every other.
  template <class R, int Check>
  struct MemberReader {
    const Slot& slot;
    R& record;
    const Path& path;

    // Int, Number, Float, Bool and String: a required value of the getter's type.
    template <template <auto, auto> class Scalar, auto Get, auto Set>
    void operator()(const Scalar<Get, Set>& m) {
      if (m.check != Check) return;
      (record.*Set)(Required<std::decay_t<decltype((record.*Get)())>>(slot, m.name, path));
    }
    template <auto Get, auto Set>
    void operator()(const schema::OptionalInt<Get, Set>& m) {
      if (m.check != Check) return;
      (record.*Set)(OptionalInt(slot, m.name, path, m.fallback));
    }
    template <class T, auto Get, auto Set>
    void operator()(const schema::Object<T, Get, Set>& m) {
      if (m.check != Check) return;
      const Node value = Require(slot, m.name, path);
      const Path member_path(path, m.name.text);
      Expect(value, JsonWrapper::objectValue, member_path);
      // The getter hands out the record's own member, which is read in place: a copy
      // to set it from would be one more record made and deleted, and each of those
      // that is a ROOT object costs calls into ROOT.
      static_assert(std::is_same_v<decltype((record.*Get)()), const T&>,
                    "an object member's getter hands out the member itself");
      ReadMembers(value, const_cast<T&>((record.*Get)()), member_path);
    }
    template <class T, auto Get, auto Set>
    void operator()(const schema::OwnedObject<T, Get, Set>& m) {
      if (m.check != Check) return;
      if (!Optional(slot, m.name, JsonWrapper::objectValue, path)) return;
      auto part = std::make_unique<T>();
      ReadMembers(slot.value, *part, Path(path, m.name.text));
      (record.*Set)(part.release());
    }
    template <class T, class Items>
    void operator()(const schema::List<T, Items>& m) {
      if (m.check != Check) return;
      if (!Optional(slot, m.name, JsonWrapper::arrayValue, path)) return;
      const Node list = slot.value;
      const Path list_path(path, m.name.text);
      std::vector<T>& items = m.items(record);
      items.reserve(Ops::Size(list));
      // Records are read into their place in the list: some have no move constructor,
      // and a copy would copy every point.
      Ops::ForEach(list, [&](size_t i, Node item) {
        const Path item_path(list_path, i);
        Expect(item, JsonWrapper::objectValue, item_path);
        ReadMembers(item, items.emplace_back(), item_path);
      });
    }
    template <class T, auto Get, auto Set>
    void operator()(const schema::OwnedList<T, Get, Set>& m) {
      if (m.check != Check) return;
      if (!Optional(slot, m.name, JsonWrapper::arrayValue, path)) return;
      const Node list = slot.value;
      const Path list_path(path, m.name.text);
      // The record owns the list, and every record in it, from the start, so that an
      // error part way frees what has been read.
      (record.*Set)(new std::remove_pointer_t<decltype((record.*Get)())>());
      auto& items = *(record.*Get)();
      items.reserve(Ops::Size(list));
      Ops::ForEach(list, [&](size_t i, Node item) {
        items.push_back(nullptr);
        // A null item stands for an empty slot, where the list may have them.
        if (m.null_items && Ops::IsNull(item)) return;
        items.back() = ReadOwned<T>(item, Path(list_path, i));
      });
    }
    template <auto Get, auto Set>
    void operator()(const schema::ErrorLists<Get, Set>& m) {
      if (m.check != Check) return;
      if (!Optional(slot, m.name, JsonWrapper::objectValue, path)) return;
      (record.*Set)(Errors(slot.value, Path(path, m.name.text)));
    }
    void operator()(const schema::Version& m) {
      if (m.check != Check) return;
      const int version =
          OptionalInt(slot, m.name, path, JsonCppSpillConverter::kFormatVersion);
      if (version < 1 || version > JsonCppSpillConverter::kFormatVersion) {
        Fail(Path(path, m.name.text),
             "version " + std::to_string(version) +
                 " is not supported; this build reads versions 1 to " +
                 std::to_string(JsonCppSpillConverter::kFormatVersion));
      }
    }
  };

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
