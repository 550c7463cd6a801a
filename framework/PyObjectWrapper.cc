#include "framework/PyObjectWrapper.hh"

#include <cstddef>
#include <cstring>
#include <optional>

#include "CPyCppyy/API.h"
#include "TBaseClass.h"
#include "TClass.h"
#include "TList.h"
#include "converters/PythonInterrupt.hh"
#include "core/Utils/Exceptions.hh"

// ROOT's Python binding, referred to weakly. The programs that hand the map base ROOT
// proxies (the module, its tests and benchmarks) link its library; the native run,
// which hands it none, goes without, because loading that library starts ROOT's
// interpreter. Without it these functions are null: no object is a proxy, none is made.
namespace CPyCppyy {
[[gnu::weak]] bool Instance_Check(PyObject* pyobject);
[[gnu::weak]] std::string Instance_GetScopedFinalName(PyObject* pyobject);
[[gnu::weak]] void* Instance_AsVoidPtr(PyObject* pyobject);
[[gnu::weak]] PyObject* Instance_FromVoidPtr(void* addr, const std::string& classname,
                                            bool python_owns);
}  // namespace CPyCppyy

namespace VORN {

namespace {

bool RootBindingLinked() { return &CPyCppyy::Instance_Check != nullptr; }

// This location and the texts of Fail below are matched by callers: part of the interface.
constexpr const char* kLocation = "PyObjectWrapper::lazy_unwrap";

// Our own failures are native exceptions; a Python error set by the call that failed
// is cleared first, so that the interpreter never sees a result with an error pending.
// A KeyboardInterrupt or SystemExit is no failure of ours: it stays set and leaves as
// PythonInterrupt.
[[noreturn]] void Fail(const std::string& message) {
  PythonInterrupt::ThrowOrClear();
  throw Exceptions::Exception(Exceptions::recoverable, message, kLocation);
}

// Runs one unwrap try; an Exceptions::Exception only means that this class did not
// match, so it is swallowed and the next class is tried.
template <typename T>
bool TryUnwrap(PyObject* py_cpp, T** out, const char* class_name) {
  try {
    PyObjectWrapper::unwrap_root_object_proxy<T>(py_cpp, out, class_name);
  } catch (const Exceptions::Exception&) {
    PythonInterrupt::ThrowOrClear();
  }
  return *out != nullptr;
}

// TryUnwrap, taking the object behind the proxy instead of a copy.
template <typename T>
bool TryBorrow(PyObject* py_cpp, const T** out, const char* class_name) {
  try {
    PyObjectWrapper::borrow_root_object_proxy<T>(py_cpp, out, class_name);
  } catch (const Exceptions::Exception&) {
    PythonInterrupt::ThrowOrClear();
  }
  return *out != nullptr;
}

}  // namespace

void PyObjectWrapper::lazy_unwrap(PyObject* py_cpp, PyObject** py_dict,
                                  std::string** json_string, Json::Value** json_cpp,
                                  Data** data, JobHeaderData** job_header,
                                  JobFooterData** job_footer, RunHeaderData** run_header,
                                  RunFooterData** run_footer, ImageData** image) {
  Unwrap(py_cpp, py_dict, json_string, json_cpp, data, nullptr, job_header, job_footer,
         run_header, run_footer, image);
}

void PyObjectWrapper::unwrap_borrowing_data(PyObject* py_cpp, PyObject** py_dict,
                                            std::string** json_string,
                                            Json::Value** json_cpp, const Data** data,
                                            JobHeaderData** job_header,
                                            JobFooterData** job_footer,
                                            RunHeaderData** run_header,
                                            RunFooterData** run_footer, ImageData** image) {
  Unwrap(py_cpp, py_dict, json_string, json_cpp, nullptr, data, job_header, job_footer,
         run_header, run_footer, image);
}

void PyObjectWrapper::Unwrap(PyObject* py_cpp, PyObject** py_dict, std::string** json_string,
                             Json::Value** json_cpp, Data** data_copy,
                             const Data** data_borrowed, JobHeaderData** job_header,
                             JobFooterData** job_footer, RunHeaderData** run_header,
                             RunFooterData** run_footer, ImageData** image) {
  const bool data_set =
      data_copy != nullptr ? *data_copy != nullptr : *data_borrowed != nullptr;
  if (*json_string != nullptr || *json_cpp != nullptr || data_set ||
      *py_dict != nullptr || *job_header != nullptr || *job_footer != nullptr ||
      *run_header != nullptr || *run_footer != nullptr || *image != nullptr) {
    Fail("return values not initialised to NULL");
  }
  if (py_cpp == nullptr) Fail("py_cpp was NULL");

  if (RootBindingLinked() && CPyCppyy::Instance_Check(py_cpp)) {
    const bool found = data_copy != nullptr ? TryUnwrap(py_cpp, data_copy, "VORN::Data")
                                            : TryBorrow(py_cpp, data_borrowed, "VORN::Data");
    if (found) return;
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
    if (*py_dict == nullptr) PythonInterrupt::ThrowOrClear();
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

// The ways from `derived` up to its base class `base`: how many there are, and whether
// one of them passes through a virtual base.
struct BasePaths {
  int count = 0;
  bool through_virtual_base = false;
};

void FindBasePaths(TClass* derived, TClass* base, bool through_virtual_base, int depth,
                   BasePaths& paths) {
  TList* bases = depth < 64 ? derived->GetListOfBases() : nullptr;
  if (bases == nullptr) return;
  for (TObject* entry : *bases) {
    auto* base_class = dynamic_cast<TBaseClass*>(entry);
    TClass* next = base_class ? base_class->GetClassPointer() : nullptr;
    if (next == nullptr) continue;
    const bool is_virtual =
        through_virtual_base || (base_class->Property() & kIsVirtualBase) != 0;
    if (next == base) {
      ++paths.count;
      paths.through_virtual_base = paths.through_virtual_base || is_virtual;
    } else {
      FindBasePaths(next, base, is_virtual, depth + 1, paths);
    }
  }
}

// Where the `class_name` part of an object of class `actual` starts, counted from the
// start of the object: 0 when they are the same class; the base-class offset that
// ROOT's dictionary gives when `class_name` is a base reached by one path without
// virtual inheritance. None otherwise: a virtual base's place is known only from the
// object at run time, two paths lead to two parts to choose from, and an object of
// another class is no `class_name` at all, whatever its Class_Name says.
std::optional<std::ptrdiff_t> BaseOffset(const std::string& actual,
                                         const std::string& class_name) {
  if (actual == class_name) return 0;
  TClass* derived = TClass::GetClass(actual.c_str(), true, true);
  TClass* base = TClass::GetClass(class_name.c_str(), true, true);
  if (derived == nullptr || base == nullptr) return std::nullopt;
  BasePaths paths;
  FindBasePaths(derived, base, false, 0, paths);
  if (paths.count != 1 || paths.through_virtual_base) return std::nullopt;
  const Int_t offset = derived->GetBaseClassOffset(base);
  if (offset < 0) return std::nullopt;
  return offset;
}

}  // namespace

void* PyObjectWrapper::ProxyAddress(PyObject* py_cpp, const std::string& class_name) {
  // The proxy's own C++ class: for a Python subclass, the class that cppyy made for
  // it, which derives from the C++ class that the Python class derives from.
  const std::string actual = CPyCppyy::Instance_GetScopedFinalName(py_cpp);
  const std::optional<std::ptrdiff_t> offset = BaseOffset(actual, class_name);
  if (!offset) return nullptr;
  void* address = CPyCppyy::Instance_AsVoidPtr(py_cpp);
  if (address == nullptr) {
    PythonInterrupt::ThrowOrClear();
    return nullptr;
  }
  return static_cast<char*>(address) + *offset;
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
    // An import stopped by Ctrl-C has not failed: it is tried again on the next call.
    if (module == nullptr) PythonInterrupt::ThrowOrClear();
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
  if (!RootBindingLinked()) return nullptr;
  PyObject* proxy = CPyCppyy::Instance_FromVoidPtr(address, class_name, true);
  if (proxy == nullptr) PythonInterrupt::ThrowOrClear();
  return proxy;
}

}  // namespace VORN
