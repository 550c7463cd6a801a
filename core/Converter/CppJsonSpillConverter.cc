#include "core/Converter/CppJsonSpillConverter.hh"

#include <memory>

#include "core/Converter/JsonCppSpillConverter.hh"
#include "core/Converter/SpillSchema.hh"
#include "core/Converter/SpillStrings.hh"
#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonFormat.hh"

namespace VORN {

namespace {

// Members are named by string literals, which outlive every document, so the document
// keeps a pointer to each name rather than a copy of it.
Json::Value& Member(Json::Value& object, const schema::Name& name) {
  return object[Json::StaticString(name.text)];
}

template <class R>
void WriteRecord(const R& record, Json::Value& out);

// Writes the members of one record into its object, as SpillSchema lists them.
template <class R>
struct MemberWriter {
  Json::Value& out;
  const R& record;

  // Int, OptionalInt, Number, Bool and String: the value as the getter gives it.
  template <template <auto, auto> class Scalar, auto Get, auto Set>
  void operator()(const Scalar<Get, Set>& m) {
    Member(out, m.name) = (record.*Get)();
  }
  template <auto Get, auto Set>
  void operator()(const schema::Float<Get, Set>& m) {
    Member(out, m.name) = JsonWrapper::FloatAsDocumentNumber((record.*Get)());
  }
  template <class T, auto Get, auto Set>
  void operator()(const schema::Object<T, Get, Set>& m) {
    WriteRecord<T>((record.*Get)(), Member(out, m.name));
  }
  template <class T, auto Get, auto Set>
  void operator()(const schema::OwnedObject<T, Get, Set>& m) {
    if (const T* part = (record.*Get)()) WriteRecord(*part, Member(out, m.name));
  }
  template <class T, class Items>
  void operator()(const schema::List<T, Items>& m) {
    Json::Value& list = Member(out, m.name) = Json::Value(Json::arrayValue);
    for (const T& item : m.items(record)) WriteRecord(item, list.append(Json::Value()));
  }
  template <class T, auto Get, auto Set>
  void operator()(const schema::OwnedList<T, Get, Set>& m) {
    const auto* items = (record.*Get)();
    if (items == nullptr) return;
    Json::Value& list = Member(out, m.name) = Json::Value(Json::arrayValue);
    for (const T* item : *items) {
      if (item != nullptr) {
        WriteRecord(*item, list.append(Json::Value()));
      } else if (m.null_items) {
        list.append(Json::Value());
      }
    }
  }
  template <auto Get, auto Set>
  void operator()(const schema::ErrorLists<Get, Set>& m) {
    const ErrorsMap& errors = (record.*Get)();
    if (errors.empty()) return;
    Json::Value& object = Member(out, m.name) = Json::Value(Json::objectValue);
    for (const auto& [source, messages] : errors) {
      Json::Value& list = object[source] = Json::Value(Json::arrayValue);
      for (const std::string& message : messages) list.append(message);
    }
  }
  void operator()(const schema::Version& m) {
    Member(out, m.name) = JsonCppSpillConverter::kFormatVersion;
  }
};

template <class R>
void WriteRecord(const R& record, Json::Value& out) {
  out = Json::Value(Json::objectValue);
  MemberWriter<R> members{out, record};
  SpillSchema<R>::Members(members);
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
  auto doc = std::make_unique<Json::Value>();
  WriteRecord(*spill, *doc);
  return doc.release();
}

}  // namespace VORN
