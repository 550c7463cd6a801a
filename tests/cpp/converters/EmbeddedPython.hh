#ifndef VORN_TESTS_CONVERTERS_EMBEDDEDPYTHON_HH
#define VORN_TESTS_CONVERTERS_EMBEDDEDPYTHON_HH

// The Python interpreter embedded in the test binary, started once on first use and
// never finalized, with owning references and a namespace to run Python source in.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace VORN {
namespace embedded_python {

/// Starts the interpreter unless someone else in the binary already has. It is never
/// finalized: other tests of the same binary may still use it.
inline void EnsureStarted() {
  static const bool started = [] {
    if (Py_IsInitialized()) return true;
#if defined(__SANITIZE_ADDRESS__)
    // Python's own allocator hides its objects from the address sanitizer. With plain
    // malloc a reference that is never released shows as a leak, and a read after
    // the last release as a use after free.
    PyPreConfig preconfig;
    PyPreConfig_InitPythonConfig(&preconfig);
    preconfig.allocator = PYMEM_ALLOCATOR_MALLOC;
    Py_PreInitialize(&preconfig);
#endif
    // No signal handlers: the test runner keeps its own.
    Py_InitializeEx(0);
    return true;
  }();
  static_cast<void>(started);
}

/// Holds the interpreter lock for its scope, starting the interpreter if needed.
/// Safe when the lock is already held by this thread.
class ScopedLock {
 public:
  ScopedLock() {
    EnsureStarted();
    _state = PyGILState_Ensure();
  }
  ~ScopedLock() { PyGILState_Release(_state); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  PyGILState_STATE _state;
};

struct Release {
  void operator()(PyObject* object) const { Py_XDECREF(object); }
};

/// One owned (strong) reference.
using Ref = std::unique_ptr<PyObject, Release>;

/// The pending Python error as text, and clears it; empty when there is none.
inline std::string TakeError() {
  if (PyErr_Occurred() == nullptr) return "";
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  Ref owned_type(type), owned_value(value), owned_traceback(traceback);
  Ref text(value ? PyObject_Str(value) : nullptr);
  const char* chars = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  std::string message = chars ? chars : "(unprintable Python error)";
  PyErr_Clear();
  return message;
}

/// A fresh module-level namespace in which Python source has been run.
class Namespace {
 public:
  /// Runs `source` as a module body; a Python error fails the current test.
  explicit Namespace(const std::string& source) : _globals(PyDict_New()) {
    PyDict_SetItemString(_globals.get(), "__builtins__", PyEval_GetBuiltins());
    Ref result(PyRun_String(source.c_str(), Py_file_input, _globals.get(), _globals.get()));
    if (!result) ADD_FAILURE() << "Python source failed: " << TakeError() << "\n" << source;
  }

  /// A new reference to the global `name`, or null (failing the test) when unbound.
  Ref Get(const char* name) const {
    PyObject* value = PyDict_GetItemString(_globals.get(), name);
    if (value == nullptr) ADD_FAILURE() << "Python name '" << name << "' is not bound";
    Py_XINCREF(value);
    return Ref(value);
  }

 private:
  Ref _globals;
};

/// The value that `name` has after `source` ran in a fresh namespace.
inline Ref Evaluate(const std::string& source, const char* name = "value") {
  return Namespace(source).Get(name);
}

/// What json.dumps gives for `object` under its default options, as UTF-8.
inline std::string JsonDumps(PyObject* object) {
  Ref json(PyImport_ImportModule("json"));
  Ref text(json ? PyObject_CallMethod(json.get(), "dumps", "O", object) : nullptr);
  const char* chars = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  if (chars == nullptr) {
    ADD_FAILURE() << "json.dumps failed: " << TakeError();
    return "";
  }
  return chars;
}

}  // namespace embedded_python
}  // namespace VORN

#endif
