#ifndef VORN_FRAMEWORK_PYWRAPMAPBASE_HH
#define VORN_FRAMEWORK_PYWRAPMAPBASE_HH

// The Python type through which the host drives a map: each object owns one native
// map T and exposes its birth, process and death.

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include <cstddef>
#include <cstring>
#include <exception>
#include <string>

#include "converters/PythonInterrupt.hh"

namespace VORN {

/// The Python extension type of map T: owns one T per object and hands Python's
/// birth, process and death calls to it.
template <typename T>
class PyWrapMapBase {
 public:
  /// The layout of one Python object of the type.
  struct PyWrappedMap {
    PyObject_HEAD
    T* map;                  // owned; null until _init has run
    PyObject* can_convert;   // owned reference; null until _init, or once deleted
  };

  /// Fills the documentation texts (an empty text keeps the default), the names and
  /// the type, and makes the module described by `module_def`. Returns the new module,
  /// or null with a Python error set.
  static PyObject* PyWrapMapBaseModInit(std::string class_name, std::string class_doc,
                                        std::string birth_doc, std::string process_doc,
                                        std::string death_doc, PyModuleDef* module_def);

  static PyObject* _new(PyTypeObject* type, PyObject* args, PyObject* kwds);
  static int _init(PyWrappedMap* self, PyObject* args, PyObject* kwds);
  static void _dealloc(PyWrappedMap* self);
  /// The collector's view of the one Python reference an object owns, so that a cycle
  /// through can_convert (obj.can_convert = obj) is found and freed.
  static int _traverse(PyWrappedMap* self, visitproc visit, void* arg);
  static int _clear(PyWrappedMap* self);
  static PyObject* birth(PyObject* self, PyObject* args, PyObject* kwds);
  static PyObject* death(PyObject* self, PyObject* args, PyObject* kwds);
  static PyObject* process(PyObject* self, PyObject* args, PyObject* kwds);

  static PyTypeObject _class_type;
  static PyMethodDef _methods[];
  static PyMemberDef _members[];
  static PyMethodDef _module_methods[];
  static std::string _class_name;
  static std::string _module_name;
  static std::string _path_name;
  static std::string _class_docstring;
  static std::string _birth_docstring;
  static std::string _death_docstring;
  static std::string _process_docstring;

 private:
  /// The object's map, or null with ValueError set.
  static T* GetMap(PyObject* self);
  /// The text of the datacards argument of birth: a str, or bytes holding UTF-8 text.
  /// False with TypeError for another type, ValueError for a zero character or bytes
  /// that are not UTF-8, or the encoder's error for a str that cannot be UTF-8.
  static bool DatacardsText(PyObject* datacards, std::string& text);
  /// Replaces the pending Python error with a new one of `type`, whose message is
  /// `format` with the pending error for its one %S, and whose cause is that error.
  static void RaiseFromCause(PyObject* type, const char* format);
  /// Runs birth or death: None, or null with ValueError for a std::exception and
  /// SystemError for anything else.
  template <typename Call>
  static PyObject* CallLifecycle(Call call);
};

// Only the header is given here; the slots are filled by PyWrapMapBaseModInit before
// PyType_Ready, and every slot left empty is inherited from `object`.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
template <typename T>
PyTypeObject PyWrapMapBase<T>::_class_type = {PyVarObject_HEAD_INIT(nullptr, 0)};
#pragma GCC diagnostic pop

template <typename T>
PyMethodDef PyWrapMapBase<T>::_methods[] = {
    {"birth", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(birth)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"death", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(death)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"process", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(process)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr}  // sentinel
};

template <typename T>
PyMemberDef PyWrapMapBase<T>::_members[] = {
    {const_cast<char*>("can_convert"), T_OBJECT_EX, offsetof(PyWrappedMap, can_convert), 0,
     const_cast<char*>(
         "Returns true if the module can do conversions, else false (or non-existent)")},
    {nullptr, 0, 0, 0, nullptr}  // sentinel
};

template <typename T>
PyMethodDef PyWrapMapBase<T>::_module_methods[] = {
    {nullptr, nullptr, 0, nullptr}  // sentinel
};

template <typename T> std::string PyWrapMapBase<T>::_class_name;
template <typename T> std::string PyWrapMapBase<T>::_module_name;
template <typename T> std::string PyWrapMapBase<T>::_path_name;

template <typename T>
std::string PyWrapMapBase<T>::_class_docstring =
    std::string("Class for processing the VORN data.\n\n") + "  def __init__(self)\n" +
    "    Initialise the class\n";

template <typename T>
std::string PyWrapMapBase<T>::_birth_docstring =
    std::string("Initialise the mapper based on datacards\n\n") +
    " - datacards: string representation of the control variables\n";

template <typename T>
std::string PyWrapMapBase<T>::_process_docstring =
    std::string("Process the data\n\n") +
    " - data: a VORN::Data event, either in json, string or VORN\n" +
    " native representation.\n";

template <typename T>
std::string PyWrapMapBase<T>::_death_docstring =
    std::string("Deinitialise the mapper ready for the next run\n");

template <typename T>
PyObject* PyWrapMapBase<T>::PyWrapMapBaseModInit(std::string class_name,
                                                 std::string class_doc,
                                                 std::string birth_doc,
                                                 std::string process_doc,
                                                 std::string death_doc,
                                                 PyModuleDef* module_def) {
  if (!class_doc.empty()) _class_docstring = class_doc;
  if (!birth_doc.empty()) _birth_docstring = birth_doc;
  if (!process_doc.empty()) _process_docstring = process_doc;
  if (!death_doc.empty()) _death_docstring = death_doc;
  _methods[0].ml_doc = _birth_docstring.c_str();
  _methods[1].ml_doc = _death_docstring.c_str();
  _methods[2].ml_doc = _process_docstring.c_str();

  _class_name = class_name;
  _module_name = "_" + class_name;
  _path_name = "_" + class_name + "." + class_name;

  _class_type.tp_name = _path_name.c_str();
  _class_type.tp_basicsize = sizeof(PyWrappedMap);
  _class_type.tp_itemsize = 0;
  _class_type.tp_dealloc = reinterpret_cast<destructor>(_dealloc);
  _class_type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
  _class_type.tp_traverse = reinterpret_cast<traverseproc>(_traverse);
  _class_type.tp_clear = reinterpret_cast<inquiry>(_clear);
  _class_type.tp_doc = _class_docstring.c_str();
  _class_type.tp_methods = _methods;
  _class_type.tp_members = _members;
  _class_type.tp_init = reinterpret_cast<initproc>(_init);
  _class_type.tp_new = _new;
  if (PyType_Ready(&_class_type) < 0) return nullptr;

  PyObject* module = PyModule_Create(module_def);
  if (module == nullptr) return nullptr;
  Py_INCREF(&_class_type);
  if (PyModule_AddObject(module, _class_name.c_str(),
                         reinterpret_cast<PyObject*>(&_class_type)) < 0) {
    Py_DECREF(&_class_type);
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

template <typename T>
PyObject* PyWrapMapBase<T>::_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  auto* self = reinterpret_cast<PyWrappedMap*>(type->tp_alloc(type, 0));
  if (self == nullptr) return nullptr;
  self->map = nullptr;
  self->can_convert = nullptr;
  return reinterpret_cast<PyObject*>(self);
}

template <typename T>
int PyWrapMapBase<T>::_init(PyWrappedMap* self, PyObject* args, PyObject* kwds) {
  if (self->map == nullptr) {
    try {
      self->map = new T();
    } catch (std::exception& exc) {
      PyErr_Format(PyExc_RuntimeError, "Failed to make %s: %s", _class_name.c_str(),
                   exc.what());
      return -1;
    } catch (...) {
      PyErr_Format(PyExc_RuntimeError, "Failed to make %s", _class_name.c_str());
      return -1;
    }
  }
  if (self->can_convert == nullptr) {
    Py_INCREF(Py_True);
    self->can_convert = Py_True;
  }
  return 0;
}

template <typename T>
void PyWrapMapBase<T>::_dealloc(PyWrappedMap* self) {
  PyObject_GC_UnTrack(self);
  delete self->map;
  self->map = nullptr;
  Py_CLEAR(self->can_convert);
  Py_TYPE(self)->tp_free(reinterpret_cast<PyObject*>(self));
}

template <typename T>
int PyWrapMapBase<T>::_traverse(PyWrappedMap* self, visitproc visit, void* arg) {
  Py_VISIT(self->can_convert);
  return 0;
}

template <typename T>
int PyWrapMapBase<T>::_clear(PyWrappedMap* self) {
  Py_CLEAR(self->can_convert);
  return 0;
}

template <typename T>
template <typename Call>
PyObject* PyWrapMapBase<T>::CallLifecycle(Call call) {
  try {
    call();
  } catch (std::exception& exc) {
    PyErr_SetString(PyExc_ValueError, exc.what());
    return nullptr;
  } catch (...) {
    // The same text for birth and death; callers match on it: part of the interface.
    PyErr_SetString(PyExc_SystemError, "Caught an unknown error during birth");
    return nullptr;
  }
  Py_RETURN_NONE;
}

template <typename T>
T* PyWrapMapBase<T>::GetMap(PyObject* self) {
  T* map = reinterpret_cast<PyWrappedMap*>(self)->map;
  if (map == nullptr) {
    // Error text that callers match on: part of the interface.
    PyErr_SetString(PyExc_ValueError, "self was not initialised properly");
  }
  return map;
}

template <typename T>
PyObject* PyWrapMapBase<T>::birth(PyObject* self, PyObject* args, PyObject* kwds) {
  T* map = GetMap(self);
  if (map == nullptr) return nullptr;
  static char* kwlist[] = {const_cast<char*>("datacards"), nullptr};
  PyObject* datacards = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|", kwlist, &datacards)) return nullptr;
  std::string text;
  if (!DatacardsText(datacards, text)) return nullptr;
  return CallLifecycle([map, &text] { map->birth(text); });
}

template <typename T>
bool PyWrapMapBase<T>::DatacardsText(PyObject* datacards, std::string& text) {
  if (PyUnicode_Check(datacards)) {
    // As the argument format "s" reads a str: its UTF-8 text, with no zero character.
    Py_ssize_t size = 0;
    const char* chars = PyUnicode_AsUTF8AndSize(datacards, &size);
    if (chars == nullptr) return false;
    if (std::strlen(chars) != static_cast<std::size_t>(size)) {
      // Python's own wording, which callers match on: part of the interface.
      PyErr_SetString(PyExc_ValueError, "embedded null character");
      return false;
    }
    text.assign(chars, static_cast<std::size_t>(size));
    return true;
  }
  if (!PyBytes_Check(datacards)) {
    PyErr_Format(PyExc_TypeError, "birth() argument 1 must be str or bytes, not %.200s",
                 Py_TYPE(datacards)->tp_name);
    return false;
  }
  char* chars = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(datacards, &chars, &size) < 0) return false;
  if (std::strlen(chars) != static_cast<std::size_t>(size)) {
    // Python's own wording, which callers match on: part of the interface.
    PyErr_SetString(PyExc_ValueError, "embedded null byte");
    return false;
  }
  // Bytes must hold UTF-8 text, as a str always does; the decoder names the first
  // byte that is not.
  PyObject* decoded = PyUnicode_DecodeUTF8(chars, size, "strict");
  if (decoded == nullptr) {
    // Error text that callers match on: part of the interface.
    RaiseFromCause(PyExc_ValueError, "datacards are not valid UTF-8: %S");
    return false;
  }
  Py_DECREF(decoded);
  text.assign(chars, static_cast<std::size_t>(size));
  return true;
}

template <typename T>
void PyWrapMapBase<T>::RaiseFromCause(PyObject* type, const char* format) {
  PyObject* cause_type = nullptr;
  PyObject* cause = nullptr;
  PyObject* cause_traceback = nullptr;
  PyErr_Fetch(&cause_type, &cause, &cause_traceback);
  PyErr_NormalizeException(&cause_type, &cause, &cause_traceback);
  if (cause_traceback != nullptr) PyException_SetTraceback(cause, cause_traceback);
  PyErr_Format(type, format, cause);
  PyObject* error_type = nullptr;
  PyObject* error = nullptr;
  PyObject* error_traceback = nullptr;
  PyErr_Fetch(&error_type, &error, &error_traceback);
  PyErr_NormalizeException(&error_type, &error, &error_traceback);
  Py_INCREF(cause);
  PyException_SetContext(error, cause);  // takes a reference
  PyException_SetCause(error, cause);    // takes the other
  PyErr_Restore(error_type, error, error_traceback);
  Py_XDECREF(cause_type);
  Py_XDECREF(cause_traceback);
}

template <typename T>
PyObject* PyWrapMapBase<T>::death(PyObject* self, PyObject* args, PyObject* kwds) {
  T* map = GetMap(self);
  if (map == nullptr) return nullptr;
  return CallLifecycle([map] { map->death(); });
}

template <typename T>
PyObject* PyWrapMapBase<T>::process(PyObject* self, PyObject* args, PyObject* kwds) {
  T* map = GetMap(self);
  if (map == nullptr) return nullptr;
  static char* kwlist[] = {const_cast<char*>("data"), nullptr};
  PyObject* data = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|", kwlist, &data)) return nullptr;
  // No native exception may cross into the interpreter: what process_pyobj could not
  // record inside the spill becomes a RuntimeError. A KeyboardInterrupt or SystemExit
  // goes back to the interpreter as it was raised.
  try {
    return map->process_pyobj(data);
  } catch (const PythonInterrupt&) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "an interrupt lost its Python error during process");
    }
    return nullptr;
  } catch (std::exception& exc) {
    PyErr_SetString(PyExc_RuntimeError, exc.what());
  } catch (...) {
    // Error text that callers match on: part of the interface.
    PyErr_SetString(PyExc_RuntimeError, "Caught an unknown error during process");
  }
  return nullptr;
}

}  // namespace VORN

#endif
