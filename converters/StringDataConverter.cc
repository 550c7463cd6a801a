#include "converters/StringDataConverter.hh"

#include <memory>

#include "converters/StringJsonConverter.hh"
#include "core/Converter/JsonCppSpillConverter.hh"

namespace VORN {

Data* StringDataConverter::_convert(const std::string* text) const {
  std::unique_ptr<Json::Value> tree(StringJsonConverter().convert(text));
  return JsonCppSpillConverter().convert(tree.get());
}

}  // namespace VORN
