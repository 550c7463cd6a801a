#ifndef VORN_FRAMEWORK_PYOBJECTWRAPPER_HH
#define VORN_FRAMEWORK_PYOBJECTWRAPPER_HH

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

#include "core/DataStructure/Data.hh"
#include "core/DataStructure/Records.hh"
#include "json/json.h"

namespace VORN {

/// Finds out which form a spill handed over by Python has and takes a native copy of
/// it; and wraps a native Data in a ROOT proxy for Python. Every call needs the
/// interpreter lock.
class PyObjectWrapper {
 public:
  /// Classifies `py_cpp` (borrowed) and sets at most one output to a new object that
  /// the caller owns: a copy of the object behind a ROOT proxy of one of the six
  /// event-model classes, a copy of the Json::Value in a "JsonCpp" capsule, the text
  /// of a str or bytes, or a new reference to a shallow copy of a dict. Every output
  /// must point at a null pointer on entry. Sets nothing for a ROOT proxy of another
  /// class. Throws Exceptions::Exception for anything else, and PythonInterrupt, with
  /// the Python error left set, when Python code it ran (Class_Name) raised
  /// KeyboardInterrupt or SystemExit.
  static void lazy_unwrap(PyObject* py_cpp, PyObject** py_dict, std::string** json_string,
                          Json::Value** json_cpp, Data** data, JobHeaderData** job_header,
                          JobFooterData** job_footer, RunHeaderData** run_header,
                          RunFooterData** run_footer, ImageData** image);

  /// lazy_unwrap, but for a ROOT proxy of a VORN::Data sets `*data` to the object
  /// behind the proxy itself, not to a copy: for a caller that copies it anyway. That
  /// object stays the proxy's; it must not be changed, and it lives as long as the
  /// proxy does. Every other form comes back as from lazy_unwrap, with the same errors.
  static void unwrap_borrowing_data(PyObject* py_cpp, PyObject** py_dict,
                                    std::string** json_string, Json::Value** json_cpp,
                                    const Data** data, JobHeaderData** job_header,
                                    JobFooterData** job_footer, RunHeaderData** run_header,
                                    RunFooterData** run_footer, ImageData** image);

  /// Sets `*cpp_out` to a new copy of the object behind the ROOT proxy `py_cpp` when
  /// the proxy's Class_Name() is `class_name`; leaves it alone otherwise.
  template <typename T>
  static void unwrap_root_object_proxy(PyObject* py_cpp, T** cpp_out,
                                       std::string class_name);

  /// unwrap_root_object_proxy without the copy: sets `*cpp_out` to the object behind
  /// the proxy, which stays the proxy's.
  template <typename T>
  static void borrow_root_object_proxy(PyObject* py_cpp, const T** cpp_out,
                                       const std::string& class_name);

  /// A new reference to a ROOT proxy of `cpp_data` that owns it. Throws
  /// Exceptions::Exception, leaving `cpp_data` the caller's, when it is null, when
  /// ROOT cannot be imported, or when the proxy cannot be made.
  template <typename T>
  static PyObject* wrap_root_object_proxy(T* cpp_data, std::string class_name);

 private:
  /// lazy_unwrap (with `data_copy`) and unwrap_borrowing_data (with `data_borrowed`):
  /// the other of the two is null.
  static void Unwrap(PyObject* py_cpp, PyObject** py_dict, std::string** json_string,
                     Json::Value** json_cpp, Data** data_copy, const Data** data_borrowed,
                     JobHeaderData** job_header, JobFooterData** job_footer,
                     RunHeaderData** run_header, RunFooterData** run_footer,
                     ImageData** image);
  /// Whether `py_cpp` is a proxy whose Class_Name() is `class_name`.
  static bool HasClassName(PyObject* py_cpp, const std::string& class_name);
  /// The address of the `class_name` object behind a ROOT proxy: the proxy's object
  /// itself, or its `class_name` part when `class_name` is a base of the object's C++
  /// class reached by one path without virtual inheritance (it need not be the first
  /// base, so the address may differ from the object's). Null when there is no object,
  /// or no such part: a Python subclass may override Class_Name, and the copy must
  /// never be made from an object of another type.
  static void* ProxyAddress(PyObject* py_cpp, const std::string& class_name);
  /// Imports ROOT and its C++ binding on the first call in the process; the ROOT
  /// module, or null for good once that import has failed. An import stopped by
  /// KeyboardInterrupt or SystemExit throws PythonInterrupt and is tried again later.
  static PyObject* RootModule();
  /// A new reference to a proxy of `address` as `class_name`, owned by Python.
  static PyObject* MakeProxy(void* address, const std::string& class_name);
};

template <typename T>
void PyObjectWrapper::unwrap_root_object_proxy(PyObject* py_cpp, T** cpp_out,
                                               std::string class_name) {
  const T* object = nullptr;
  borrow_root_object_proxy(py_cpp, &object, class_name);
  if (object != nullptr) *cpp_out = new T(*object);
}

template <typename T>
void PyObjectWrapper::borrow_root_object_proxy(PyObject* py_cpp, const T** cpp_out,
                                               const std::string& class_name) {
  if (!HasClassName(py_cpp, class_name)) return;
  void* address = ProxyAddress(py_cpp, class_name);
  if (address == nullptr) return;
  *cpp_out = static_cast<const T*>(address);
}

}  // namespace VORN

#include "framework/PyObjectWrapper-inl.hh"

#endif
