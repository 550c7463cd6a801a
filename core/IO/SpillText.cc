#include "core/IO/SpillText.hh"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Converter/JsonCppSpillConverter.hh"
#include "core/Converter/SpillSchema.hh"
#include "core/Converter/SpillStrings.hh"
#include "core/Converter/detail/SpillReader.hh"
#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonWrapper.hh"

namespace VORN {

namespace {

// Writes the spill document straight from the Data, without building a Json::Value:
// the text is the one JsonWrapper::JsonToString writes for CppJsonSpillConverter's
// document, members in the same (sorted) order and numbers in the same form. Walks the
// members of each record as SpillSchema lists them.
class SpillWriter {
 public:
  explicit SpillWriter(std::string& out) : _out(out) {}

  template <class R>
  void Record(const R& record) {
    Open('{');
    MemberWriter<R> members{*this, record};
    SpillSchema<R>::Members(members);
    Close('}');
  }

  // The array of an OwnedList; with `null_items`, a null entry is written as null,
  // else left out.
  template <class T>
  void OwnedItems(const std::vector<T*>& items, bool null_items) {
    Open('[');
    for (const T* item : items) {
      if (item == nullptr) {
        if (!null_items) continue;
        Item();
        Null();
      } else {
        Item();
        Record(*item);
      }
    }
    Close(']');
  }

  // The object of the errors map.
  void Errors(const ErrorsMap& errors) {
    Open('{');
    for (const auto& [source, messages] : errors) {
      Key(source);
      Open('[');
      for (const std::string& message : messages) {
        Item();
        Value(message);
      }
      Close(']');
    }
    Close('}');
  }

 private:
  // The writer of one record's members.
  template <class R>
  struct MemberWriter {
    SpillWriter& w;
    const R& record;

    // Int, OptionalInt, Number, Float, Bool and String: the getter's type picks the
    // form of the value.
    template <template <auto, auto> class Scalar, auto Get, auto Set>
    void operator()(const Scalar<Get, Set>& m) {
      w.Key(m.name);
      w.Value((record.*Get)());
    }
    template <class T, auto Get, auto Set>
    void operator()(const schema::Object<T, Get, Set>& m) {
      w.Key(m.name);
      w.Record<T>((record.*Get)());
    }
    template <class T, auto Get, auto Set>
    void operator()(const schema::OwnedObject<T, Get, Set>& m) {
      const T* part = (record.*Get)();
      if (part == nullptr) return;
      w.Key(m.name);
      w.Record(*part);
    }
    template <class T, class Items>
    void operator()(const schema::List<T, Items>& m) {
      w.Key(m.name);
      w.Open('[');
      for (const T& item : m.items(record)) {
        w.Item();
        w.Record(item);
      }
      w.Close(']');
    }
    template <class T, auto Get, auto Set>
    void operator()(const schema::OwnedList<T, Get, Set>& m) {
      const auto* items = (record.*Get)();
      if (items == nullptr) return;
      w.Key(m.name);
      w.OwnedItems(*items, m.null_items);
    }
    template <auto Get, auto Set>
    void operator()(const schema::ErrorLists<Get, Set>& m) {
      const ErrorsMap& errors = (record.*Get)();
      if (errors.empty()) return;
      w.Key(m.name);
      w.Errors(errors);
    }
    void operator()(const schema::Version& m) {
      w.Key(m.name);
      w.Value(JsonCppSpillConverter::kFormatVersion);
    }
  };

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
  // A name from the errors map, which may need escapes.
  void Key(const std::string& name) {
    Item();
    JsonWrapper::AppendString(name.data(), name.data() + name.size(), _out);
    _out += ':';
    _first = true;
  }
  // A member name of the document's layout: plain ASCII, so it needs no escapes. The
  // separator, the quoted name and the colon go in with one append.
  void Key(const schema::Name& name) {
    char text[schema::kLongestName + 4];
    std::size_t size = 0;
    if (!_first) text[size++] = ',';
    text[size++] = '"';
    std::memcpy(text + size, name.text, name.size);
    size += name.size;
    text[size++] = '"';
    text[size++] = ':';
    _out.append(text, size);
    _first = true;
  }

  void Value(const std::string& text) {
    JsonWrapper::AppendString(text.data(), text.data() + text.size(), _out);
    _first = false;
  }
  void Value(bool value) {
    _out += value ? "true" : "false";
    _first = false;
  }
  void Value(int value) {
    char buffer[16];
    const auto written = std::to_chars(buffer, buffer + sizeof(buffer), value);
    _out.append(buffer, written.ptr);
    _first = false;
  }
  void Value(double value) {
    JsonWrapper::AppendNumber(value, _out);
    _first = false;
  }
  // A float is written as the shortest number that reads back to it.
  void Value(float value) {
    JsonWrapper::AppendFloat(value, _out);
    _first = false;
  }
  void Null() {
    _out += "null";
    _first = false;
  }

  std::string& _out;
  bool _first = true;
};

// A value of a parsed simdjson document, read straight from the document's tape: one
// 64-bit word for each value (two for a number, whose second word holds it), its type
// in the top byte; an object or array word holds the index just past its closing word
// and, above that, how many members or items it has (saturating at 2^24 - 1); a
// string word holds where its length and bytes sit in the document's string buffer.
// simdjson's own element type steps over a value through a call for each member;
// this one is inlined where the reader walks.
struct TapeValue {
  const std::uint64_t* word = nullptr;
  const simdjson::dom::document* doc = nullptr;

  using Type = simdjson::internal::tape_type;
  Type type() const { return static_cast<Type>(*word >> 56); }
  std::uint64_t payload() const { return *word & simdjson::internal::JSON_VALUE_MASK; }
  // The number in the word after a number's own.
  template <class T>
  T number() const {
    T value;
    std::memcpy(&value, word + 1, sizeof(value));
    return value;
  }
  // The word of the value after this one, nested values passed over.
  const std::uint64_t* after() const {
    switch (type()) {
      case Type::START_ARRAY:
      case Type::START_OBJECT: return doc->tape.get() + static_cast<std::uint32_t>(*word);
      case Type::INT64:
      case Type::UINT64:
      case Type::DOUBLE: return word + 2;
      default: return word + 1;
    }
  }
  // The closing word of an object or array.
  const std::uint64_t* close() const {
    return doc->tape.get() + static_cast<std::uint32_t>(*word) - 1;
  }
  std::size_t count() const {
    return static_cast<std::size_t>((*word >> 32) & simdjson::internal::JSON_COUNT_MASK);
  }
  std::string_view text() const {
    const std::uint8_t* at = doc->string_buf.get() + payload();
    std::uint32_t size;
    std::memcpy(&size, at, sizeof(size));
    return std::string_view(reinterpret_cast<const char*>(at + sizeof(size)), size);
  }
};

// The spill reader's view of a simdjson document, judging types and numbers as
// JsonCpp judges the tree it would have built from the same text.
struct SimdJsonOps {
  using Node = TapeValue;
  using Type = TapeValue::Type;
  // simdjson refuses a text that is not valid UTF-8, or whose escapes make a string
  // that is not (a lone surrogate), before it builds the document.
  static constexpr bool kStringsAreValidUtf8 = true;

  // The objects met on this thread since this was last set to 0 that hold a member the
  // record has no name for, or that repeat a name: where there were none, the spill
  // holds nothing that the event model does not hold, and the walk that names such
  // members is not needed.
  static inline thread_local std::size_t irregular_members = 0;

  // Calls f(key, value) for each member of `object`, in the text's order.
  template <typename F>
  [[gnu::always_inline]] static void EachField(Node object, F f) {
    const std::uint64_t* const close = object.close();
    for (const std::uint64_t* at = object.word + 1; at < close;) {
      const Node key{at, object.doc};
      const Node value{at + 1, object.doc};
      f(key.text(), value);
      at = value.after();
    }
  }

  // Whether a member's name is `name`: most names compared differ in their size or
  // their first byte, which are told apart without a call.
  [[gnu::always_inline]] static bool SameName(std::string_view key, std::string_view name) {
    return key.size() == name.size() && (key.empty() || key[0] == name[0]) &&
           std::memcmp(key.data(), name.data(), key.size()) == 0;
  }

  // One pass over the object's members, whatever their number: JsonCpp keeps the
  // last of duplicate members, and so does this.
  // Inlined where the names are known, so that each comparison is one with a constant.
  template <size_t N, typename Slot>
  [[gnu::always_inline]] static void FindMembers(
      Node object, const std::array<std::string_view, N>& names, Slot* slots) {
    std::size_t members = 0;
    EachField(object, [&](std::string_view key, Node value) {
      ++members;
      for (size_t i = 0; i < N; ++i) {
        if (!SameName(key, names[i])) continue;
        slots[i].value = value;
        slots[i].present = true;
        break;
      }
    });
    // Each member named once, and no other, leaves as many slots filled as there are
    // members.
    size_t named = 0;
    for (size_t i = 0; i < N; ++i) named += slots[i].present ? 1 : 0;
    if (named != members) ++irregular_members;
  }

  static bool IsIntegral(double value) {
    double integral = 0.;
    return std::modf(value, &integral) == 0.;
  }

  static bool IsType(Node value, JsonWrapper::JsonType type) {
    switch (type) {
      case JsonWrapper::anyValue: return true;
      case JsonWrapper::nullValue: return value.type() == Type::NULL_VALUE;
      case JsonWrapper::stringValue: return value.type() == Type::STRING;
      case JsonWrapper::booleanValue:
        return value.type() == Type::TRUE_VALUE || value.type() == Type::FALSE_VALUE;
      case JsonWrapper::arrayValue: return value.type() == Type::START_ARRAY;
      case JsonWrapper::objectValue: return value.type() == Type::START_OBJECT;
      case JsonWrapper::realValue:
        return value.type() == Type::INT64 || value.type() == Type::UINT64 ||
               value.type() == Type::DOUBLE;
      case JsonWrapper::intValue: {
        int number = 0;
        return ReadInt(value, number);
      }
      case JsonWrapper::uintValue:
        switch (value.type()) {
          case Type::INT64: {
            const int64_t number = value.number<int64_t>();
            return number >= 0 && static_cast<uint64_t>(number) <= UINT_MAX;
          }
          case Type::UINT64: return value.number<uint64_t>() <= UINT_MAX;
          case Type::DOUBLE: {
            const double number = value.number<double>();
            return number >= 0 && number <= UINT_MAX && IsIntegral(number);
          }
          default: return false;
        }
    }
    return false;
  }

  static JsonWrapper::JsonType TypeOf(Node value) {
    switch (value.type()) {
      case Type::START_OBJECT: return JsonWrapper::objectValue;
      case Type::START_ARRAY: return JsonWrapper::arrayValue;
      case Type::STRING: return JsonWrapper::stringValue;
      case Type::INT64: return JsonWrapper::intValue;
      case Type::UINT64: return JsonWrapper::uintValue;
      case Type::DOUBLE: return JsonWrapper::realValue;
      case Type::TRUE_VALUE:
      case Type::FALSE_VALUE: return JsonWrapper::booleanValue;
      default: return JsonWrapper::nullValue;
    }
  }

  static std::string TypeName(Node value) { return JsonWrapper::TypeName(TypeOf(value)); }
  static bool IsNull(Node value) { return value.type() == Type::NULL_VALUE; }

  static double AsDouble(Node value) {
    switch (value.type()) {
      case Type::INT64: return static_cast<double>(value.number<int64_t>());
      case Type::UINT64: return static_cast<double>(value.number<uint64_t>());
      default: return value.number<double>();
    }
  }
  // IsType(intValue), and the int, with one look at the number.
  static bool ReadInt(Node value, int& number) {
    switch (value.type()) {
      case Type::INT64: {
        const int64_t whole = value.number<int64_t>();
        if (whole < INT_MIN || whole > INT_MAX) return false;
        number = static_cast<int>(whole);
        return true;
      }
      case Type::UINT64: {
        const uint64_t whole = value.number<uint64_t>();
        if (whole > INT_MAX) return false;
        number = static_cast<int>(whole);
        return true;
      }
      case Type::DOUBLE: {
        const double real = value.number<double>();
        if (!(real >= INT_MIN && real <= INT_MAX && IsIntegral(real))) return false;
        number = static_cast<int>(real);
        return true;
      }
      default: return false;
    }
  }
  static std::string AsString(Node value) {
    const std::string_view text = value.text();
    return std::string(text.data(), text.size());
  }
  static bool AsBool(Node value) { return value.type() == Type::TRUE_VALUE; }
  static bool WholeNumberText(Node value, std::string* text) {
    switch (value.type()) {
      case Type::INT64: *text = std::to_string(value.number<int64_t>()); return true;
      case Type::UINT64: *text = std::to_string(value.number<uint64_t>()); return true;
      case Type::DOUBLE: return detail::WholeDoubleText(value.number<double>(), text);
      default: return false;
    }
  }
  static size_t Size(Node array) { return array.count(); }

  template <typename F>
  static void ForEach(Node array, F f) {
    size_t index = 0;
    const std::uint64_t* const close = array.close();
    for (const std::uint64_t* at = array.word + 1; at < close;) {
      const Node item{at, array.doc};
      f(index++, item);
      at = item.after();
    }
  }

  // In JsonCpp's member order: sorted by name, the last of duplicates kept.
  template <typename F>
  static void ForEachMember(Node object, F f) {
    std::vector<std::pair<std::string_view, Node>> members;
    EachField(object, [&](std::string_view key, Node value) { members.emplace_back(key, value); });
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
      f(std::string(members[i].first), members[i].second);
    }
  }
};

// The document's value at the root of its tape.
TapeValue RootOf(const simdjson::dom::document& doc) { return TapeValue{doc.tape.get() + 1, &doc}; }

simdjson::dom::parser NewParser() {
  simdjson::dom::parser made;
  // Shallower than StringToJson's limit, so that what nests near it is left to the
  // JsonCpp path, which decides.
  // A failed allocation makes every parse fail, and the JsonCpp path takes over.
  const simdjson::error_code allocated = made.allocate(1 << 16, JsonWrapper::kMaxDepth - 2);
  static_cast<void>(allocated);
  return made;
}

// A member's place in the document, spelt out only when it is reported: items of an
// array are written "[]", whatever their index.
struct Frame {
  const Frame* parent;
  std::string_view name;
  bool item;

  std::string Text() const {
    std::string text = parent == nullptr ? std::string() : parent->Text();
    if (item) return text + "[]";
    if (!text.empty()) text += '.';
    text.append(name.data(), name.size());
    return text;
  }
};

// The paths of members of a spill document that the event model does not hold, found
// by a walk over the parsed document as SpillSchema lists each record's members. An
// adapter gives the walk its view of the tree: Node, IsObject, IsArray,
// ForEachField(object, f(name, value)) in the text's order, ForEachItem(array, f(item)).
template <class Adapter>
class UnheldWalk {
 public:
  using Node = typename Adapter::Node;

  explicit UnheldWalk(UnheldMembers& unheld) : _unheld(unheld) {}

  template <class R>
  void Record(Node object, const Frame* path) {
    Adapter::ForEachField(object, [&](std::string_view name, Node value) {
      const Frame member{path, name, false};
      MemberVisit<R> visit{*this, name, value, &member};
      SpillSchema<R>::Members(visit);
      if (!visit.found) Note(member);
    });
  }

 private:
  template <class R>
  struct MemberVisit {
    UnheldWalk& walk;
    std::string_view name;
    Node value;
    const Frame* path;
    bool found = false;

    template <class M>
    void operator()(const M& member) {
      if (found || name != std::string_view(member.name.text, member.name.size)) return;
      found = true;
      walk.Into(member, value, path);
    }
  };

  // Scalars, the errors map and the version hold nothing more.
  template <class M>
  void Into(const M&, Node, const Frame*) {}
  template <class T, auto Get, auto Set>
  void Into(const schema::Object<T, Get, Set>&, Node value, const Frame* path) {
    if (Adapter::IsObject(value)) Record<T>(value, path);
  }
  template <class T, auto Get, auto Set>
  void Into(const schema::OwnedObject<T, Get, Set>&, Node value, const Frame* path) {
    if (Adapter::IsObject(value)) Record<T>(value, path);
  }
  template <class T, class Items>
  void Into(const schema::List<T, Items>&, Node value, const Frame* path) {
    EachItem<T>(value, path);
  }
  template <class T, auto Get, auto Set>
  void Into(const schema::OwnedList<T, Get, Set>&, Node value, const Frame* path) {
    EachItem<T>(value, path);
  }
  template <class T>
  void EachItem(Node value, const Frame* path) {
    if (!Adapter::IsArray(value)) return;
    const Frame item{path, std::string_view(), true};
    Adapter::ForEachItem(value, [&](Node entry) {
      if (Adapter::IsObject(entry)) Record<T>(entry, &item);
    });
  }

  void Note(const Frame& member) {
    ++_unheld.count;
    if (_unheld.paths.size() >= _unheld.limit) return;
    const std::string text = member.Text();
    for (const std::string& path : _unheld.paths) {
      if (path == text) return;
    }
    _unheld.paths.push_back(text);
  }

  UnheldMembers& _unheld;
};

// The walk's view of a simdjson document: the tape, stepped over as the reader steps.
struct SimdJsonFields {
  using Node = TapeValue;
  static bool IsObject(Node value) { return value.type() == TapeValue::Type::START_OBJECT; }
  static bool IsArray(Node value) { return value.type() == TapeValue::Type::START_ARRAY; }
  template <class F>
  static void ForEachField(Node object, F f) {
    SimdJsonOps::EachField(object, f);
  }
  template <class F>
  static void ForEachItem(Node array, F f) {
    SimdJsonOps::ForEach(array, [&](std::size_t, Node item) { f(item); });
  }
};

struct JsonCppFields {
  using Node = const Json::Value*;
  static bool IsObject(Node value) { return value->isObject(); }
  static bool IsArray(Node value) { return value->isArray(); }
  template <class F>
  static void ForEachField(Node object, F f) {
    for (auto it = object->begin(); it != object->end(); ++it) {
      const char* end = nullptr;
      const char* begin = it.memberName(&end);
      f(std::string_view(begin, static_cast<std::size_t>(end - begin)), &*it);
    }
  }
  template <class F>
  static void ForEachItem(Node array, F f) {
    for (Json::ArrayIndex i = 0; i < array->size(); ++i) f(&(*array)[i]);
  }
};

simdjson::dom::parser& Parser() {
  static thread_local simdjson::dom::parser parser = NewParser();
  return parser;
}

// A parser grows to the largest text it met and keeps that memory (several times the
// text) while its thread lives; after a text larger than this it starts afresh.
constexpr std::size_t kKeptParserCapacity = 16 << 20;

class ParserReleasedAfter {
 public:
  explicit ParserReleasedAfter(std::size_t size) : _size(size) {}
  ~ParserReleasedAfter() {
    if (_size > kKeptParserCapacity) Parser() = NewParser();
  }
  ParserReleasedAfter(const ParserReleasedAfter&) = delete;
  ParserReleasedAfter& operator=(const ParserReleasedAfter&) = delete;

 private:
  std::size_t _size;
};

}  // namespace

void AppendDataJsonText(const Data& data, std::string& out) {
  const Spill* spill = data.GetSpill();
  if (spill == nullptr) {
    // Error text stored in spills and matched by callers: part of the interface.
    throw Exceptions::Exception(Exceptions::recoverable, "Data holds no spill",
                                "VORN::DataToJsonText");
  }
  CheckSpillStrings(*spill, "VORN::DataToJsonText");
  SpillWriter(out).Record(*spill);
}

void AppendCutsJsonText(const ReconCutArray& cuts, std::string& out) {
  SpillWriter(out).OwnedItems(cuts, false);
}

void AppendErrorsJsonText(const ErrorsMap& errors, std::string& out) {
  SpillWriter(out).Errors(errors);
}

std::string DataToJsonText(const Data& data) {
  std::string text;
  text.reserve(4096);
  AppendDataJsonText(data, text);
  return text;
}

Data* TryDataFromJsonText(const std::string& text) {
  const ParserReleasedAfter release(text.size());
  if (Parser().parse(text.data(), text.size()).error() != simdjson::SUCCESS) return nullptr;
  std::unique_ptr<Spill> spill;
  try {
    spill.reset(detail::SpillReader<SimdJsonOps>::ReadSpill(RootOf(Parser().doc)));
  } catch (const Exceptions::Exception&) {
    return nullptr;
  }
  auto data = std::make_unique<Data>();
  data->SetSpill(spill.release());
  return data.release();
}

namespace {

Data* ReadText(const std::string& text, TextReading* reading) {
  UnheldMembers* unheld = reading == nullptr ? nullptr : reading->unheld;
  if (reading != nullptr) reading->valid_json = false;
  const ParserReleasedAfter release(text.size());
  // In place, without a padded copy, when the string's capacity leaves room for the
  // parser's padding; the document is then read from the parser's tape.
  if (Parser().parse(text).error() == simdjson::SUCCESS) {
    SimdJsonOps::irregular_members = 0;
    const TapeValue document = RootOf(Parser().doc);
    std::unique_ptr<Spill> spill(detail::SpillReader<SimdJsonOps>::ReadSpill(document));
    if (reading != nullptr) reading->valid_json = true;
    if (unheld != nullptr && SimdJsonOps::irregular_members > 0) {
      UnheldWalk<SimdJsonFields>(*unheld).Record<Spill>(document, nullptr);
    }
    auto data = std::make_unique<Data>();
    data->SetSpill(spill.release());
    return data.release();
  }
  // What simdjson refuses (malformed text, NaN and Infinity, numbers out of its range)
  // goes the way of every other text, which decides and explains.
  const Json::Value doc = JsonWrapper::StringToJson(text);
  std::unique_ptr<Data> data(JsonCppSpillConverter().convert(&doc));
  if (unheld != nullptr) UnheldWalk<JsonCppFields>(*unheld).Record<Spill>(&doc, nullptr);
  return data.release();
}

}  // namespace

Data* DataFromJsonText(const std::string& text) { return ReadText(text, nullptr); }

Data* DataFromJsonText(const std::string& text, TextReading& reading) {
  return ReadText(text, &reading);
}

}  // namespace VORN
