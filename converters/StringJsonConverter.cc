/*
 * Moves parsing to StringToJson and puts the resulting tree on the heap, owned by the caller.
 */
#include "converters/StringJsonConverter.hh"

#include "core/Utils/JsonWrapper.hh"

namespace VORN {

Json::Value* StringJsonConverter::_convert(const std::string* text) const {
  return new Json::Value(JsonWrapper::StringToJson(*text));
}

}  // namespace VORN
