#ifndef VORN_ENGINE_RUNERRORS_HH
#define VORN_ENGINE_RUNERRORS_HH

// The errors that stop a run or one of its files, each worded for the user.

#include <stdexcept>

namespace VORN {
namespace engine {

/// Why a file could not be opened as a source of lines or spills.
class OpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A file that could not be written; the text names the file and the reason.
class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A run that could not go on for want of what the system gives (a thread).
class RunFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace engine
}  // namespace VORN

#endif
