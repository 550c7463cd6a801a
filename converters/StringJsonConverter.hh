#ifndef VORN_CONVERTERS_STRINGJSONCONVERTER_HH
#define VORN_CONVERTERS_STRINGJSONCONVERTER_HH

#include <string>

#include "converters/ConverterBase.hh"
#include "json/json.h"

namespace VORN {

/// JSON text to a JSON tree, through the core library's parser.
class StringJsonConverter : public ConverterBase<std::string, Json::Value> {
 public:
  StringJsonConverter() : ConverterBase<std::string, Json::Value>("StringJsonConverter") {}
  ~StringJsonConverter() override = default;

 protected:
  Json::Value* _convert(const std::string* text) const override;
};

}  // namespace VORN

#endif
