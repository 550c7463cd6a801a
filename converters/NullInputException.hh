#ifndef VORN_CONVERTERS_NULLINPUTEXCEPTION_HH
#define VORN_CONVERTERS_NULLINPUTEXCEPTION_HH

#include <string>

#include "converters/VORNExceptionBase.hh"

namespace VORN {

/// Thrown by a converter handed a null pointer; names the converter.
class NullInputException : public VORNExceptionBase {
 public:
  explicit NullInputException(const std::string& name)
      // Error text that callers match on: part of the interface.
      : VORNExceptionBase(name), _text("The input to '" + name + "' was a null pointer") {}
  ~NullInputException() override = default;

 protected:
  const char* _what() const noexcept override { return _text.c_str(); }

 private:
  std::string _text;
};

}  // namespace VORN

#endif
