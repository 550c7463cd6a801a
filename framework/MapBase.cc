#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "framework/MapBase.hh"

#include <iostream>
#include <memory>

#include "converters/ConverterFactory.hh"
#include "converters/PythonInterrupt.hh"
#include "core/Converter/CppJsonSpillConverter.hh"
#include "core/Converter/JsonCppSpillConverter.hh"
#include "core/DataStructure/Data.hh"
#include "core/DataStructure/Spill.hh"
#include "core/Utils/CppErrorHandler.hh"
#include "core/Utils/Exceptions.hh"
#include "core/Utils/Squeak.hh"
#include "framework/PyObjectWrapper.hh"
#include "json/json.h"

namespace VORN {

namespace {

// The outputs of the unwrapper, released on every path once converted. The Data is
// the proxy's own, not a copy: the conversion copies it, once.
struct UnwrappedInput {
  PyObject* py_dict = nullptr;
  std::string* json_string = nullptr;
  Json::Value* json_cpp = nullptr;
  const Data* data = nullptr;
  JobHeaderData* job_header = nullptr;
  JobFooterData* job_footer = nullptr;
  RunHeaderData* run_header = nullptr;
  RunFooterData* run_footer = nullptr;
  ImageData* image = nullptr;

  ~UnwrappedInput() {
    Py_XDECREF(py_dict);
    delete json_string;
    delete json_cpp;
    delete job_header;
    delete job_footer;
    delete run_header;
    delete run_footer;
    delete image;
  }
};

Data* ConvertToData(UnwrappedInput& in) {
  const ConverterFactory factory;
  if (in.py_dict) return factory.convert<PyObject, Data>(in.py_dict);
  if (in.json_string) return factory.convert<std::string, Data>(in.json_string);
  if (in.json_cpp) return factory.convert<Json::Value, Data>(in.json_cpp);
  if (in.data) return factory.convert<Data, Data>(in.data);
  if (in.job_header) return factory.convert<JobHeaderData, Data>(in.job_header);
  if (in.job_footer) return factory.convert<JobFooterData, Data>(in.job_footer);
  if (in.run_header) return factory.convert<RunHeaderData, Data>(in.run_header);
  if (in.run_footer) return factory.convert<RunFooterData, Data>(in.run_footer);
  if (in.image) return factory.convert<ImageData, Data>(in.image);
  // Error text stored in spills and matched by callers: part of the interface.
  throw Exceptions::Exception(Exceptions::recoverable, "Failed to do the lazy conversion",
                              "PyObjectWrapper::unwrap_pyobject");
}

// The document of a new, empty spill.
Json::Value EmptySpillDocument() {
  Data empty;
  empty.SetSpill(new Spill());
  const std::unique_ptr<Json::Value> doc(CppJsonSpillConverter().convert(&empty));
  return *doc;
}

// A new Data read from `doc` with `exc` recorded under `class_name`.
Data* RecordError(const Json::Value& doc, std::exception* exc, const std::string& class_name) {
  const Json::Value recorded =
      CppErrorHandler::getInstance()->HandleStdExc(doc, *exc, class_name);
  return JsonCppSpillConverter().convert(&recorded);
}

}  // namespace

template <typename T>
PyObject* MapBase<T>::process_pyobj(PyObject* input) const {
  // The proxy owns the spill once made; until then it is ours to free.
  std::unique_ptr<T> result;
  // HandleException replaces the spill it is handed.
  const auto record_error = [&](std::exception* exc) {
    T* data = result.release();
    HandleException(&data, exc, _classname);
    result.reset(data);
  };
  try {
    UnwrappedInput unwrapped;
    PyObjectWrapper::unwrap_borrowing_data(input, &unwrapped.py_dict, &unwrapped.json_string,
                                           &unwrapped.json_cpp, &unwrapped.data,
                                           &unwrapped.job_header, &unwrapped.job_footer,
                                           &unwrapped.run_header, &unwrapped.run_footer,
                                           &unwrapped.image);
    result.reset(ConvertToData(unwrapped));
    _process(result.get());
  } catch (const PythonInterrupt&) {
    // A request to stop: no spill to hand back; the Python error stays set.
    throw;
  } catch (Exceptions::Exception& exc) {
    PyErr_Clear();
    // Log text that callers match on: part of the interface.
    Squeak::mout(Squeak::debug) << "Stack trace:" << exc.GetStackTrace() << std::endl;
    record_error(&exc);
  } catch (std::exception& exc) {
    PyErr_Clear();
    record_error(&exc);
  } catch (...) {
    PyErr_Clear();
    // Error text that callers match on: part of the interface.
    throw Exceptions::Exception(Exceptions::recoverable,
                                _classname + " threw an unhandled exception",
                                "MapBase::process_pyobj");
  }
  PyObject* proxy = PyObjectWrapper::wrap_root_object_proxy<T>(result.get(), "VORN::Data");
  result.release();
  return proxy;
}

// What cannot be recorded at all is thrown on after a line on std::cerr, with `*data`
// null.
template <typename T>
void MapBase<T>::HandleException(T** data, std::exception* exc,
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
      // The spill cannot be recorded as it is: start over from an empty spill.
      *data = RecordError(EmptySpillDocument(), exc, class_name);
    }
  } catch (...) {
    // Text that callers match on: part of the interface.
    std::cerr << "Unhandled exception" << std::endl;
    throw;
  }
}

template class MapBase<Data>;

}  // namespace VORN
