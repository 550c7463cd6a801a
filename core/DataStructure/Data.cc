/*
 * Keeps each Data the sole owner of its spill through copying, replacement and destruction.
 */
#include "core/DataStructure/Data.hh"

namespace VORN {

Data::Data(const Data& other)
    : _spill(other._spill ? new Spill(*other._spill) : nullptr) {}

Data& Data::operator=(const Data& other) {
  if (this == &other) return *this;
  // Copied before the delete, so a throwing copy leaves the old spill in place.
  Spill* copy = other._spill ? new Spill(*other._spill) : nullptr;
  delete _spill;
  _spill = copy;
  return *this;
}

Data::~Data() { delete _spill; }

void Data::SetSpill(Spill* spill) {
  if (spill == _spill) return;
  delete _spill;
  _spill = spill;
}

}  // namespace VORN
