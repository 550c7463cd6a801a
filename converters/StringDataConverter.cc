#include "converters/StringDataConverter.hh"

#include <memory>

#include "converters/StringJsonConverter.hh"
#include "core/Converter/JsonCppSpillConverter.hh"
#include "core/IO/SpillText.hh"

namespace VORN {

Data* StringDataConverter::_convert(const std::string* text) const {
  // The direct reader takes the text straight to a Data. What it refuses goes from
  // text to tree to Data, the way that decides which texts are spills and explains
  // why the others are not.
  if (Data* data = TryDataFromJsonText(*text)) return data;
  std::unique_ptr<Json::Value> tree(StringJsonConverter().convert(text));
  return JsonCppSpillConverter().convert(tree.get());
}

}  // namespace VORN
