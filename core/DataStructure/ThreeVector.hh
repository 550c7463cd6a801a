#ifndef VORN_DATASTRUCTURE_THREEVECTOR_HH
#define VORN_DATASTRUCTURE_THREEVECTOR_HH

#include "TVector3.h"

namespace VORN {

/// A position or momentum vector; a TVector3 that the event model can store by value.
class ThreeVector : public TVector3 {
 public:
  ThreeVector() : TVector3(0., 0., 0.) {}
  ThreeVector(double x, double y, double z) : TVector3(x, y, z) {}
  ThreeVector(const TVector3& other) : TVector3(other) {}
  ~ThreeVector() override = default;

  ClassDefOverride(ThreeVector, 1)
};

}  // namespace VORN

#endif
