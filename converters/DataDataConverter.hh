#ifndef VORN_CONVERTERS_DATADATACONVERTER_HH
#define VORN_CONVERTERS_DATADATACONVERTER_HH

#include "converters/ConverterBase.hh"
#include "core/Converter/SpillStrings.hh"
#include "core/DataStructure/Data.hh"

namespace VORN {

/// A new, independent copy of a Data. A spill holding a string that is not valid
/// UTF-8 (as a ROOT file may) is refused, naming the string (CheckSpillStrings): it
/// could be written neither as JSON text nor read by Python.
class DataDataConverter : public ConverterBase<Data, Data> {
 public:
  DataDataConverter() : ConverterBase<Data, Data>("DataDataConverter") {}
  ~DataDataConverter() override = default;

 protected:
  Data* _convert(const Data* data) const override {
    if (const Spill* spill = data->GetSpill()) {
      // Error location matched by callers: part of the interface.
      CheckSpillStrings(*spill, "DataDataConverter::_convert");
    }
    return new Data(*data);
  }
};

}  // namespace VORN

#endif
