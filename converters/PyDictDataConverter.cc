#include "converters/PyDictDataConverter.hh"

#include <memory>
#include <string>

#include "converters/PyDictStringConverter.hh"
#include "converters/StringDataConverter.hh"

namespace VORN {

Data* PyDictDataConverter::_convert(const PyObject* dict) const {
  std::unique_ptr<std::string> text(PyDictStringConverter().convert(dict));
  return StringDataConverter().convert(text.get());
}

}  // namespace VORN
