#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "converters/PyDictStringConverter.hh"

#include "converters/PythonInterrupt.hh"
#include "core/Utils/Exceptions.hh"

namespace VORN {

namespace {

// This location and the texts of Fail below are matched by callers: part of the interface.
constexpr const char* kLocation = "PyDictStringConverter::_convert";

// The failure is reported by the exception alone: the Python error that caused it is
// cleared, so the interpreter is never handed a result with an error pending; only a
// KeyboardInterrupt or SystemExit stays set, and leaves as PythonInterrupt.
[[noreturn]] void Fail(const char* message) {
  PythonInterrupt::ThrowOrClear();
  throw Exceptions::Exception(Exceptions::recoverable, message, kLocation);
}

}  // namespace

std::string* PyDictStringConverter::_convert(const PyObject* input) const {
  PyObject* dict = const_cast<PyObject*>(input);
  if (!PyDict_Check(dict)) Fail("PyDict was NULL");

  PyObject* json_module = PyImport_ImportModule("json");
  if (json_module == nullptr) Fail("Failed to import json");

  PyObject* dumps = PyObject_GetAttrString(json_module, "dumps");
  Py_DECREF(json_module);
  if (dumps == nullptr || !PyCallable_Check(dumps)) {
    Py_XDECREF(dumps);
    Fail("Failed to get dumps function");
  }

  PyObject* text = PyObject_CallFunction(dumps, "O", dict);
  Py_DECREF(dumps);
  // json.dumps gives str; its UTF-8 bytes are the JSON text, taken up to the first
  // zero byte as for a C string.
  const char* chars = text != nullptr && PyUnicode_Check(text) ? PyUnicode_AsUTF8(text)
                                                                 : nullptr;
  if (chars == nullptr || *chars == '\0') {
    Py_XDECREF(text);
    Fail("Failed to extract string from dumps output");
  }
  std::string* json_text = nullptr;
  try {
    json_text = new std::string(chars);
  } catch (...) {
    Py_DECREF(text);
    throw;
  }
  Py_DECREF(text);
  return json_text;
}

}  // namespace VORN
