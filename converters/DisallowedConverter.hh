#ifndef VORN_CONVERTERS_DISALLOWEDCONVERTER_HH
#define VORN_CONVERTERS_DISALLOWEDCONVERTER_HH

#include "converters/ConverterBase.hh"
#include "core/Utils/Exceptions.hh"

namespace VORN {

/// The converter for a pair of representations that must not be converted.
template <typename In, typename Out>
class DisallowedConverter : public ConverterBase<In, Out> {
 public:
  DisallowedConverter() : ConverterBase<In, Out>("DisallowedConverter") {}
  ~DisallowedConverter() override = default;

 protected:
  Out* _convert(const In*) const override {
    // Error text stored in spills and matched by callers: part of the interface.
    throw Exceptions::Exception(Exceptions::recoverable,
                                "Attempt to make disallowed conversion between types",
                                "DisallowedConverter::convert");
  }
};

}  // namespace VORN

#endif
