#include "converters/PyDictDataConverter.hh"

#include <memory>
#include <string>

#include "converters/PlainDictSpillReader.hh"
#include "converters/PyDictStringConverter.hh"
#include "converters/StringDataConverter.hh"

namespace VORN {

Data* PyDictDataConverter::_convert(const PyObject* dict) const {
  // A dict of plain objects is read straight into a Data; every other dict, and every
  // one that does not hold a spill, goes through json.dumps and its text, which
  // decide what is a spill and explain what is not.
  if (Data* data = TryDataFromPlainDict(dict)) return data;
  std::unique_ptr<std::string> text(PyDictStringConverter().convert(dict));
  return StringDataConverter().convert(text.get());
}

}  // namespace VORN
