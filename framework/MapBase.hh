#ifndef VORN_FRAMEWORK_MAPBASE_HH
#define VORN_FRAMEWORK_MAPBASE_HH

#include <exception>
#include <string>

#include "core/API/ModuleBase.hh"
#include "framework/IMap.hh"

namespace VORN {

/// Base of every map. A map supplies _birth, _death and _process; this base turns
/// whatever Python hands to process_pyobj into a spill, runs _process on it, records
/// exceptions inside the spill, and hands the spill back as a ROOT proxy.
template <typename T>
class MapBase : public virtual IMap<T>, public ModuleBase {
 public:
  explicit MapBase(const std::string& class_name) : ModuleBase(class_name) {}
  ~MapBase() override = default;

  /// Calls _process(data) and nothing else; exceptions reach the caller.
  void process(T* data) const override { _process(data); }

  /// `data` is borrowed and never changed. Returns a new reference to a ROOT proxy of
  /// a new T, which the proxy owns. Errors met on the way are recorded in that spill;
  /// what cannot be recorded is thrown as a native exception. A KeyboardInterrupt or
  /// SystemExit raised by Python code run on the way (json.dumps, Class_Name) is no
  /// error of the spill: it leaves as PythonInterrupt with the Python error still set.
  PyObject* process_pyobj(PyObject* data) const override;

 protected:
  /// Changes the spill in place.
  virtual void _process(T* data) const = 0;

  /// Records `exc` in the spill at `*data` under `class_name`: deletes `*data` and
  /// stores a new T in its place, the spill converted to a document and back with the
  /// error recorded, or an empty spill with only the error where that fails.
  /// Throws std::exception when `data` itself is null.
  virtual void HandleException(T** data, std::exception* exc, std::string class_name) const;
};

}  // namespace VORN

#endif
