#ifndef VORN_DATASTRUCTURE_DATA_HH
#define VORN_DATASTRUCTURE_DATA_HH

#include "Rtypes.h"
#include "core/DataStructure/Spill.hh"

namespace VORN {

/// The top-level object that modules pass along a pipeline: one spill, owned.
class Data {
 public:
  /// A Data without a spill.
  Data() = default;
  /// A deep copy: it stays valid after `other` is deleted.
  Data(const Data& other);
  Data& operator=(const Data& other);
  virtual ~Data();

  /// The spill, or null.
  Spill* GetSpill() const { return _spill; }
  /// Takes ownership of `spill`; deletes the previous one.
  void SetSpill(Spill* spill);

 private:
  Spill* _spill = nullptr;

  ClassDef(Data, 1)
};

}  // namespace VORN

#endif
