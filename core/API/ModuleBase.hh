#ifndef VORN_API_MODULEBASE_HH
#define VORN_API_MODULEBASE_HH

#include <string>

#include "framework/IModule.hh"

namespace VORN {

/// Keeps a module's class name and hands birth and death to the module's own
/// _birth and _death, letting their exceptions pass.
class ModuleBase : public virtual IModule {
 public:
  explicit ModuleBase(const std::string& class_name);
  ~ModuleBase() override = default;

  void birth(const std::string& datacards) override;
  void death() override;

  const std::string& GetClassName() const { return _classname; }

 protected:
  virtual void _birth(const std::string& datacards) = 0;
  virtual void _death() = 0;

  std::string _classname;
};

}  // namespace VORN

#endif
