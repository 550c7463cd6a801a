#include "core/IO/SpillText.hh"

#include <memory>

#include "core/Converter/CppJsonSpillConverter.hh"
#include "core/Converter/JsonCppSpillConverter.hh"
#include "core/Utils/JsonWrapper.hh"

namespace VORN {

std::string DataToJsonText(const Data& data) {
  std::unique_ptr<Json::Value> doc(CppJsonSpillConverter().convert(&data));
  return JsonWrapper::JsonToString(*doc);
}

Data* DataFromJsonText(const std::string& text) {
  const Json::Value doc = JsonWrapper::StringToJson(text);
  return JsonCppSpillConverter().convert(&doc);
}

}  // namespace VORN
