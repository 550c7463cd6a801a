#ifndef VORN_CONVERTERS_VORNEXCEPTIONBASE_HH
#define VORN_CONVERTERS_VORNEXCEPTIONBASE_HH

#include <exception>
#include <string>

namespace VORN {

/// Base of the module's own exceptions; carries the name of the object that threw.
class VORNExceptionBase : public std::exception {
 public:
  explicit VORNExceptionBase(const std::string& name)
      // Error text that callers match on: part of the interface.
      : _name(name), _base_text("A VORNException was thrown by '" + name + "'") {}
  ~VORNExceptionBase() override = default;

  /// The text of _what(); valid as long as the exception lives.
  const char* what() const noexcept override { return _what(); }

  const std::string& GetName() const { return _name; }

 protected:
  virtual const char* _what() const noexcept { return _base_text.c_str(); }

  std::string _name;

 private:
  std::string _base_text;
};

}  // namespace VORN

#endif
