// Template definitions of PyObjectWrapper; included by PyObjectWrapper.hh only.
#ifndef VORN_FRAMEWORK_PYOBJECTWRAPPER_INL_HH
#define VORN_FRAMEWORK_PYOBJECTWRAPPER_INL_HH

#include "core/Utils/Exceptions.hh"

namespace VORN {

template <typename T>
PyObject* PyObjectWrapper::wrap_root_object_proxy(T* cpp_data, std::string class_name) {
  // This location and the error texts below are matched by callers: part of the interface.
  const std::string location = "PyObjectWrapper::wrap_root_object_proxy<" + class_name + ">";
  if (cpp_data == nullptr) {
    throw Exceptions::Exception(Exceptions::recoverable, "Cpp data was NULL", location);
  }
  if (RootModule() == nullptr) {
    throw Exceptions::Exception(Exceptions::recoverable, "Failed to import ROOT", location);
  }
  PyObject* proxy = MakeProxy(cpp_data, class_name);
  if (proxy == nullptr) {
    throw Exceptions::Exception(Exceptions::recoverable,
                                "Could not convert " + class_name + " to PyRoot", location);
  }
  return proxy;
}

}  // namespace VORN

#endif
