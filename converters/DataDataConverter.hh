#ifndef VORN_CONVERTERS_DATADATACONVERTER_HH
#define VORN_CONVERTERS_DATADATACONVERTER_HH

#include "converters/ConverterBase.hh"
#include "core/DataStructure/Data.hh"

namespace VORN {

/// A new, independent copy of a Data.
class DataDataConverter : public ConverterBase<Data, Data> {
 public:
  DataDataConverter() : ConverterBase<Data, Data>("DataDataConverter") {}
  ~DataDataConverter() override = default;

 protected:
  Data* _convert(const Data* data) const override { return new Data(*data); }
};

}  // namespace VORN

#endif
