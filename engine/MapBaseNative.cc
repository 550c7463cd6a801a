// The map base's out-of-line members for a build without Python: the engine drives
// the mapper through `_process` and records exceptions with HandleException, never
// through process_pyobj. HandleException follows the framework's own definition step
// for step, through the core library's spill converters (the pairs the converter
// factory picks for Data and Json::Value), so that a spill records its error the same
// way on both roads; the engine's tests compare the two.
#include <iostream>
#include <memory>

#include "core/Converter/CppJsonSpillConverter.hh"
#include "core/Converter/JsonCppSpillConverter.hh"
#include "core/Utils/CppErrorHandler.hh"
#include "core/Utils/Exceptions.hh"
#include "framework/MapBase.hh"

namespace VORN {

namespace {

Json::Value EmptySpillDocument() {
  Data empty;
  empty.SetSpill(new Spill());
  const std::unique_ptr<Json::Value> doc(CppJsonSpillConverter().convert(&empty));
  return *doc;
}

Data* RecordError(const Json::Value& doc, std::exception* exc, const std::string& class_name) {
  const Json::Value recorded = CppErrorHandler::getInstance()->HandleStdExc(doc, *exc, class_name);
  return JsonCppSpillConverter().convert(&recorded);
}

}  // namespace

template <>
PyObject* MapBase<Data>::process_pyobj(PyObject*) const {
  throw Exceptions::Exception(Exceptions::recoverable,
                              "the native run takes no Python objects",
                              "MapBase::process_pyobj");
}

template <>
void MapBase<Data>::HandleException(Data** data, std::exception* exc,
                                    std::string class_name) const {
  if (data == nullptr) throw std::exception();
  try {
    std::unique_ptr<Json::Value> doc;
    try {
      doc.reset(CppJsonSpillConverter().convert(*data));
    } catch (...) {
    }
    delete *data;
    *data = nullptr;
    if (!doc) doc = std::make_unique<Json::Value>(EmptySpillDocument());
    try {
      *data = RecordError(*doc, exc, class_name);
    } catch (...) {
      *data = RecordError(EmptySpillDocument(), exc, class_name);
    }
  } catch (...) {
    std::cerr << "Unhandled exception" << std::endl;
    throw;
  }
}

template class MapBase<Data>;

}  // namespace VORN
