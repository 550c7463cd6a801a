#ifndef VORN_CONVERTERS_PYDICTDATACONVERTER_HH
#define VORN_CONVERTERS_PYDICTDATACONVERTER_HH

#include "converters/ConverterBase.hh"
#include "core/DataStructure/Data.hh"
#include "framework/IMap.hh"

namespace VORN {

/// Python dict holding a spill to a new Data: dict to text (json.dumps), text to Data;
/// straight from the dict where it holds only plain objects (TryDataFromPlainDict),
/// to the same Data.
/// Must be called with the interpreter lock held.
class PyDictDataConverter : public ConverterBase<PyObject, Data> {
 public:
  PyDictDataConverter() : ConverterBase<PyObject, Data>("PyDictDataConverter") {}
  ~PyDictDataConverter() override = default;

 protected:
  Data* _convert(const PyObject* dict) const override;
};

}  // namespace VORN

#endif
