#ifndef VORN_FRAMEWORK_IMAP_HH
#define VORN_FRAMEWORK_IMAP_HH

#include "framework/IModule.hh"

// Python's object type, declared the way Python.h declares it, so that this header
// does not pull in the whole Python API.
struct _object;
typedef _object PyObject;

namespace VORN {

/// The interface of a map: a module that takes one spill of type T, changes it and
/// hands it back.
template <typename T>
class IMap : public virtual IModule {
 public:
  ~IMap() override = default;
  /// Processes a spill that the caller owns, in place.
  virtual void process(T* data) const = 0;
  /// Processes a spill given in any form that Python can hand over; returns a new
  /// reference to a ROOT proxy of the processed spill.
  virtual PyObject* process_pyobj(PyObject* data) const = 0;
};

}  // namespace VORN

#endif
