#ifndef VORN_UTILS_EXCEPTIONS_HH
#define VORN_UTILS_EXCEPTIONS_HH

#include <exception>
#include <string>

namespace VORN {
namespace Exceptions {

/// How bad a failure is: a recoverable one spoils the current spill only.
enum exceptionLevel { recoverable = 0, nonRecoverable = 1 };

/// The framework's exception: a message, the function that threw it, and the stack
/// trace at the point of construction.
class Exception : public std::exception {
 public:
  /// `location` names the throwing function as "Class::function".
  Exception(exceptionLevel level, std::string message, std::string location);
  ~Exception() override = default;

  /// "location: message".
  const char* what() const noexcept override { return _what.c_str(); }

  exceptionLevel GetErrorLevel() const { return _level; }
  const std::string& GetMessage() const { return _message; }
  const std::string& GetLocation() const { return _location; }
  /// Demangled frames, one a line, innermost first.
  const std::string& GetStackTrace() const { return _stack_trace; }

  /// The current call stack as text, skipping the innermost `skip` frames.
  static std::string MakeStackTrace(int skip);

 private:
  exceptionLevel _level;
  std::string _message;
  std::string _location;
  std::string _what;
  std::string _stack_trace;
};

}  // namespace Exceptions
}  // namespace VORN

#endif
