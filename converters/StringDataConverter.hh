#ifndef VORN_CONVERTERS_STRINGDATACONVERTER_HH
#define VORN_CONVERTERS_STRINGDATACONVERTER_HH

#include <string>

#include "converters/ConverterBase.hh"
#include "core/DataStructure/Data.hh"

namespace VORN {

/// JSON text of a spill to a new Data: straight from the text where the direct reader
/// takes it (TryDataFromJsonText), else text to tree, tree to Data, whose errors are
/// the ones thrown.
class StringDataConverter : public ConverterBase<std::string, Data> {
 public:
  StringDataConverter() : ConverterBase<std::string, Data>("StringDataConverter") {}
  ~StringDataConverter() override = default;

 protected:
  Data* _convert(const std::string* text) const override;
};

}  // namespace VORN

#endif
