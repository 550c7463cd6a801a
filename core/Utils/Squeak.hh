#ifndef VORN_UTILS_SQUEAK_HH
#define VORN_UTILS_SQUEAK_HH

#include <ostream>

namespace VORN {

/// The framework's logger: one output stream per message level.
///
/// Messages below the verbose level go to a stream that formats nothing, so a
/// switched-off level costs almost nothing. By default every level from `info` up
/// writes to std::cerr; the environment variable VORN_VERBOSE_LEVEL (0 to 5, 5
/// silencing everything) sets another threshold.
class Squeak {
 public:
  enum errorLevel { debug = 0, info = 1, warning = 2, error = 3, fatal = 4 };

  /// The stream for messages of `level`.
  static std::ostream& mout(errorLevel level);
  /// Streams for levels below `level` are silenced; the others write to std::cerr.
  static void setVerboseLevel(int level);
  static int getVerboseLevel();
  /// Sends messages of `level` to `stream` (not owned; null silences the level).
  static void setOutput(errorLevel level, std::ostream* stream);
  /// Back to std::cerr with the threshold from the environment.
  static void reset();

  Squeak() = delete;
};

}  // namespace VORN

#endif
