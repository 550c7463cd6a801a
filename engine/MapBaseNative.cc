// The map base's out-of-line members for a build without Python: the engine drives
// the mapper through `_process` and records exceptions with HandleException, never
// through process_pyobj. HandleException is the framework's own RecordException, so
// that a spill records its error the same way on both roads; the engine's tests
// compare the two.
#include "core/Utils/Exceptions.hh"
#include "framework/MapBase.hh"
#include "framework/RecordException.hh"

namespace VORN {

template <>
PyObject* MapBase<Data>::process_pyobj(PyObject*) const {
  throw Exceptions::Exception(Exceptions::recoverable,
                              "the native run takes no Python objects",
                              "MapBase::process_pyobj");
}

template <>
void MapBase<Data>::HandleException(Data** data, std::exception* exc,
                                    std::string class_name) const {
  RecordException(data, exc, class_name);
}

template class MapBase<Data>;

}  // namespace VORN
