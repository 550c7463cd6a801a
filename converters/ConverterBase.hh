#ifndef VORN_CONVERTERS_CONVERTERBASE_HH
#define VORN_CONVERTERS_CONVERTERBASE_HH

#include <string>

#include "converters/IConverter.hh"
#include "converters/NullInputException.hh"

namespace VORN {

/// Base of every converter: refuses a null input with a NullInputException carrying
/// the converter's name, and hands every other input to the concrete _convert.
template <typename In, typename Out>
class ConverterBase : public IConverter<In, Out> {
 public:
  explicit ConverterBase(const std::string& name) : _classname(name) {}
  ~ConverterBase() override = default;

  Out* operator()(const In* input) const override { return convert(input); }

  Out* convert(const In* input) const override {
    if (input == nullptr) throw NullInputException(_classname);
    return _convert(input);
  }

  const std::string& GetName() const { return _classname; }

 protected:
  /// The conversion proper; `input` is never null.
  virtual Out* _convert(const In* input) const = 0;

 private:
  std::string _classname;
};

}  // namespace VORN

#endif
