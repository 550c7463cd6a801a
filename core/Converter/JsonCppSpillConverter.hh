#ifndef VORN_CONVERTER_JSONCPPSPILLCONVERTER_HH
#define VORN_CONVERTER_JSONCPPSPILLCONVERTER_HH

#include "converters/ConverterBase.hh"
#include "core/DataStructure/Data.hh"
#include "json/json.h"

namespace VORN {

/// Reads a spill document into a new Data. A member of the wrong type, or a required
/// member that is missing, raises Exceptions::Exception naming the member's path in
/// the document, such as "recon_events[3].tof_event.tof0[0].time"; so do a string
/// that is not valid UTF-8 and an integer beyond the range of int.
class JsonCppSpillConverter : public ConverterBase<Json::Value, Data> {
 public:
  JsonCppSpillConverter() : ConverterBase<Json::Value, Data>("JsonCppConverter") {}
  ~JsonCppSpillConverter() override = default;

  /// The newest document format that this converter reads and writes.
  static constexpr int kFormatVersion = 1;

 protected:
  Data* _convert(const Json::Value* document) const override;
};

}  // namespace VORN

#endif
