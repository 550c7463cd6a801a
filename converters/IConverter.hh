#ifndef VORN_CONVERTERS_ICONVERTER_HH
#define VORN_CONVERTERS_ICONVERTER_HH

namespace VORN {

/// Turns a spill from representation In into a new object of representation Out.
/// The input stays the caller's; the result is new and belongs to the caller.
template <typename In, typename Out>
class IConverter {
 public:
  virtual ~IConverter() = default;
  /// Same as convert.
  virtual Out* operator()(const In* input) const = 0;
  virtual Out* convert(const In* input) const = 0;
};

}  // namespace VORN

#endif
