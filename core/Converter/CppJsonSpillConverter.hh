#ifndef VORN_CONVERTER_CPPJSONSPILLCONVERTER_HH
#define VORN_CONVERTER_CPPJSONSPILLCONVERTER_HH

#include "converters/ConverterBase.hh"
#include "core/DataStructure/Data.hh"
#include "json/json.h"

namespace VORN {

/// Writes a Data as a new spill document, the inverse of JsonCppSpillConverter.
/// Raises Exceptions::Exception for a Data that holds no spill, and for one holding a
/// string that is not valid UTF-8 (CheckSpillStrings).
class CppJsonSpillConverter : public ConverterBase<Data, Json::Value> {
 public:
  CppJsonSpillConverter() : ConverterBase<Data, Json::Value>("CppJsonSpillConverter") {}
  ~CppJsonSpillConverter() override = default;

 protected:
  Json::Value* _convert(const Data* data) const override;
};

}  // namespace VORN

#endif
