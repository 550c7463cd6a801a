#include "framework/PyObjectWrapper.hh"

#include <cstring>

#include "CPyCppyy/API.h"
#include "core/Utils/Exceptions.hh"

namespace VORN {

namespace {

constexpr const char* kLocation = "PyObjectWrapper::lazy_unwrap";

// Our own failures are native exceptions; a Python error set by the call that failed
// is cleared first, so that the interpreter never sees a result with an error pending.
[[noreturn]] void Fail(const std::string& message) {
  PyErr_Clear();
  throw Exceptions::Exception(Exceptions::recoverable, message, kLocation);
}

// Runs one unwrap try; an Exceptions::Exception only means that this class did not
// match, so it is swallowed and the next class is tried.
template <typename T>
bool TryUnwrap(PyObject* py_cpp, T** out, const char* class_name) {
  try {
    PyObjectWrapper::unwrap_root_object_proxy<T>(py_cpp, out, class_name);
  } catch (const Exceptions::Exception&) {
    PyErr_Clear();
  }
  return *out != nullptr;
}

}  // namespace

void PyObjectWrapper::lazy_unwrap(PyObject* py_cpp, PyObject** py_dict,
                                  std::string** json_string, Json::Value** json_cpp,
                                  Data** data, JobHeaderData** job_header,
                                  JobFooterData** job_footer, RunHeaderData** run_header,
                                  RunFooterData** run_footer, ImageData** image) {
  if (*json_string != nullptr || *json_cpp != nullptr || *data != nullptr ||
      *py_dict != nullptr || *job_header != nullptr || *job_footer != nullptr ||
      *run_header != nullptr || *run_footer != nullptr || *image != nullptr) {
    Fail("return values not initialised to NULL");
  }
  if (py_cpp == nullptr) Fail("py_cpp was NULL");

  if (CPyCppyy::Instance_Check(py_cpp)) {
    if (TryUnwrap(py_cpp, data, "VORN::Data")) return;
    if (TryUnwrap(py_cpp, job_header, "VORN::JobHeaderData")) return;
    if (TryUnwrap(py_cpp, job_footer, "VORN::JobFooterData")) return;
    if (TryUnwrap(py_cpp, run_header, "VORN::RunHeaderData")) return;
    if (TryUnwrap(py_cpp, run_footer, "VORN::RunFooterData")) return;
    TryUnwrap(py_cpp, image, "VORN::ImageData");
    return;
  }

  if (PyCapsule_IsValid(py_cpp, "JsonCpp")) {
    auto* tree = static_cast<Json::Value*>(PyCapsule_GetPointer(py_cpp, "JsonCpp"));
    if (tree == nullptr) Fail("Could not parse JsonCpp capsule to Json::Value");
    *json_cpp = new Json::Value(*tree);
    return;
  }

  // Text comes as str (its UTF-8 bytes) or bytes, up to the first zero byte.
  if (PyUnicode_Check(py_cpp)) {
    const char* chars = PyUnicode_AsUTF8(py_cpp);
    if (chars == nullptr) Fail("Could not parse PyObject as a valid data type");
    *json_string = new std::string(chars);
    return;
  }
  if (PyBytes_Check(py_cpp)) {
    *json_string = new std::string(PyBytes_AS_STRING(py_cpp));
    return;
  }

  if (PyDict_Check(py_cpp)) {
    *py_dict = PyDict_Copy(py_cpp);
    if (*py_dict == nullptr) PyErr_Clear();
    return;
  }

  Fail("Could not parse PyObject as a valid data type");
}

bool PyObjectWrapper::HasClassName(PyObject* py_cpp, const std::string& class_name) {
  PyObject* name = PyObject_CallMethod(py_cpp, "Class_Name", nullptr);
  if (name == nullptr) Fail("Class_Name method could not be called on ObjectProxy");
  const char* text = nullptr;
  const bool parsed = PyArg_Parse(name, "s", &text) != 0;
  const bool matches = parsed && std::strcmp(text, class_name.c_str()) == 0;
  Py_DECREF(name);
  if (!parsed) Fail("Class_Name method did not return a string");
  return matches;
}

namespace {

// Whether the proxy's Python class is, or derives from, the proxy class of the C++
// class `class_name`; a Python subclass of VORN::Data is a Data, while a subclass of
// another class whose Class_Name merely says "VORN::Data" is not.
bool IsProxyOf(PyObject* py_cpp, const std::string& class_name) {
  if (CPyCppyy::Instance_GetScopedFinalName(py_cpp) == class_name) return true;
  PyObject* mro = Py_TYPE(py_cpp)->tp_mro;
  if (mro == nullptr || !PyTuple_Check(mro)) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    PyObject* name = PyObject_GetAttrString(PyTuple_GET_ITEM(mro, i), "__cpp_name__");
    if (name == nullptr) {
      PyErr_Clear();
      continue;
    }
    const char* text = PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
    const bool matches = text != nullptr && class_name == text;
    Py_DECREF(name);
    PyErr_Clear();
    if (matches) return true;
  }
  return false;
}

}  // namespace

void* PyObjectWrapper::ProxyAddress(PyObject* py_cpp, const std::string& class_name) {
  if (!IsProxyOf(py_cpp, class_name)) {
    PyErr_Clear();
    return nullptr;
  }
  void* address = CPyCppyy::Instance_AsVoidPtr(py_cpp);
  if (address == nullptr) PyErr_Clear();
  return address;
}

PyObject* PyObjectWrapper::RootModule() {
  // The interpreter lock serialises this check. Two threads may both reach the import,
  // but Python's import machinery makes the second wait for the first's module.
  static bool import_attempted = false;
  static PyObject* root_module = nullptr;
  if (!import_attempted) {
    PyObject* module = PyImport_ImportModule("ROOT");
    // ROOT's package defers loading its C++ binding until an attribute is first looked
    // up, and proxies made before the binding is loaded crash. Load it here; the
    // interpreter keeps it in sys.modules, so our reference can go at once.
    PyObject* binding = module != nullptr ? PyImport_ImportModule("cppyy") : nullptr;
    if (binding == nullptr) Py_CLEAR(module);
    Py_XDECREF(binding);
    if (module == nullptr) PyErr_Clear();
    if (!import_attempted) {
      import_attempted = true;
      root_module = module;
    } else {
      Py_XDECREF(module);
    }
  }
  return root_module;
}

PyObject* PyObjectWrapper::MakeProxy(void* address, const std::string& class_name) {
  PyObject* proxy = CPyCppyy::Instance_FromVoidPtr(address, class_name, true);
  if (proxy == nullptr) PyErr_Clear();
  return proxy;
}

}  // namespace VORN
