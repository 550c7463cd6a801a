/*
 * Adapts a JsonCpp tree to the shared spill reader and wraps the spill it builds in a new Data.
 * Nodes are plain pointers into the caller's tree, which must therefore stay unchanged until the
 * read ends. The reader checks a node's type before it calls the matching As function, and a bad
 * document raises its exception before a Data is made.
 */
#include "core/Converter/JsonCppSpillConverter.hh"

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "core/Converter/detail/SpillReader.hh"
#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonWrapper.hh"

namespace VORN {

namespace {

// The spill reader's view of a JsonCpp tree.
struct JsonCppOps {
  using Node = const Json::Value*;
  // A tree may hold any bytes: the reader checks each string it takes.
  static constexpr bool kStringsAreValidUtf8 = false;

  // One pass over the object's members, cheaper than a lookup of each name.
  template <size_t N, typename Slot>
  static void FindMembers(Node object, const std::array<std::string_view, N>& names,
                          Slot* slots) {
    for (auto it = object->begin(); it != object->end(); ++it) {
      // The end pointer gives the key its full length, so a name with an embedded NUL is not cut
      // short and mistaken for a listed one.
      const char* end = nullptr;
      const char* begin = it.memberName(&end);
      const std::string_view key(begin, static_cast<size_t>(end - begin));
      for (size_t i = 0; i < N; ++i) {
        if (key != names[i]) continue;
        slots[i].value = &*it;
        slots[i].present = true;
        break;
      }
    }
  }
  static bool IsType(Node value, JsonWrapper::JsonType type) {
    return JsonWrapper::IsType(*value, type);
  }
  static std::string TypeName(Node value) { return JsonWrapper::TypeName(*value); }
  static bool IsNull(Node value) { return value->isNull(); }
  static int AsInt(Node value) { return value->asInt(); }
  static double AsDouble(Node value) { return value->asDouble(); }
  static std::string AsString(Node value) { return value->asString(); }
  static bool AsBool(Node value) { return value->asBool(); }
  // Called once a value has failed the int check, to tell a range error from a wrong type:
  // 3000000000 yields its digits, while 2.5 or a string yields false.
  static bool WholeNumberText(Node value, std::string* text) {
    switch (value->type()) {
      case Json::intValue: *text = std::to_string(value->asLargestInt()); return true;
      case Json::uintValue: *text = std::to_string(value->asLargestUInt()); return true;
      case Json::realValue: return detail::WholeDoubleText(value->asDouble(), text);
      default: return false;
    }
  }
  static size_t Size(Node array) { return array->size(); }

  template <typename F>
  static void ForEach(Node array, F f) {
    const Json::ArrayIndex size = array->size();
    for (Json::ArrayIndex i = 0; i < size; ++i) f(i, &(*array)[i]);
  }

  template <typename F>
  static void ForEachMember(Node object, F f) {
    // The temporary name lives until f returns, long enough for the paths that point into it.
    for (auto it = object->begin(); it != object->end(); ++it) f(it.name(), &*it);
  }
};

}  // namespace

Data* JsonCppSpillConverter::_convert(const Json::Value* document) const {
  // Held here so that the spill is freed if making the Data throws.
  std::unique_ptr<Spill> spill(detail::SpillReader<JsonCppOps>::ReadSpill(document));
  auto data = std::make_unique<Data>();
  data->SetSpill(spill.release());
  return data.release();
}

}  // namespace VORN
