#ifndef VORN_CONVERTERS_STRINGDATACONVERTER_HH
#define VORN_CONVERTERS_STRINGDATACONVERTER_HH

#include <string>

#include "converters/ConverterBase.hh"
#include "core/DataStructure/Data.hh"

namespace VORN {

/// JSON text of a spill to a new Data: text to tree, tree to Data.
class StringDataConverter : public ConverterBase<std::string, Data> {
 public:
  StringDataConverter() : ConverterBase<std::string, Data>("StringDataConverter") {}
  ~StringDataConverter() override = default;

 protected:
  Data* _convert(const std::string* text) const override;
};

}  // namespace VORN

#endif
