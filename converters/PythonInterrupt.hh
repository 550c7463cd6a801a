#ifndef VORN_CONVERTERS_PYTHONINTERRUPT_HH
#define VORN_CONVERTERS_PYTHONINTERRUPT_HH

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace VORN {

/// Thrown where a Python call failed with KeyboardInterrupt or SystemExit: a request
/// to stop, which the module must not record in the spill as it records other errors.
/// The Python error stays set; the extension type returns to the interpreter with it,
/// unchanged. It is deliberately no std::exception, so that no handler that records
/// or clears errors catches it by accident.
class PythonInterrupt {
 public:
  /// Throws PythonInterrupt when the pending Python error is a KeyboardInterrupt or a
  /// SystemExit (or of a subclass of them); otherwise clears the pending error, if any.
  static void ThrowOrClear() {
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) ||
        PyErr_ExceptionMatches(PyExc_SystemExit)) {
      throw PythonInterrupt();
    }
    PyErr_Clear();
  }
};

}  // namespace VORN

#endif
