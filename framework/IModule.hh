#ifndef VORN_FRAMEWORK_IMODULE_HH
#define VORN_FRAMEWORK_IMODULE_HH

#include <string>

namespace VORN {

/// The interface of every module of a pipeline: born with the datacards, then dies.
class IModule {
 public:
  virtual ~IModule() = default;
  /// Configures the module from the datacards text.
  virtual void birth(const std::string& datacards) = 0;
  /// Ends the module's run.
  virtual void death() = 0;
};

}  // namespace VORN

#endif
