#ifndef VORN_CONVERTERS_PYDICTSTRINGCONVERTER_HH
#define VORN_CONVERTERS_PYDICTSTRINGCONVERTER_HH

#include <string>

#include "converters/ConverterBase.hh"
#include "framework/IMap.hh"

namespace VORN {

/// Python dict to JSON text, through the interpreter's own json.dumps.
/// Must be called with the interpreter lock held.
class PyDictStringConverter : public ConverterBase<PyObject, std::string> {
 public:
  PyDictStringConverter() : ConverterBase<PyObject, std::string>("PyDictStringConverter") {}
  ~PyDictStringConverter() override = default;

 protected:
  /// Throws Exceptions::Exception when `dict` is not a dict or json.dumps fails; no
  /// Python error is left pending then.
  std::string* _convert(const PyObject* dict) const override;
};

}  // namespace VORN

#endif
