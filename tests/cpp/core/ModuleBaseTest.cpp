/*
 * Checks that ModuleBase's public birth and death reach the protected hooks _birth and _death,
 * with the datacards unchanged, and let their exceptions through. RecordingModule logs each hook
 * call, and the tests read the log afterwards.
 */
#include "core/API/ModuleBase.hh"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/Utils/Exceptions.hh"

namespace VORN {
namespace {

// A module that records the calls that reach it and throws when told to.
class RecordingModule : public ModuleBase {
 public:
  RecordingModule() : ModuleBase("RecordingModule") {}

  std::vector<std::string> calls;
  bool throw_in_birth = false;
  bool throw_in_death = false;

 protected:
  void _birth(const std::string& datacards) override {
    // Logged before any throw, so the list shows that the hook was reached even when it fails.
    calls.push_back("_birth " + datacards);
    if (throw_in_birth) {
      throw Exceptions::Exception(Exceptions::recoverable, "bad datacards",
                                  "RecordingModule::_birth");
    }
  }
  void _death() override {
    calls.push_back("_death");
    if (throw_in_death) throw std::runtime_error("death failed");
  }
};

TEST(ModuleBaseTest, KeepsTheClassNameAndHandsOnBirthAndDeath) {
  RecordingModule module;
  EXPECT_EQ(module.GetClassName(), "RecordingModule");
  // Calls through the interface, to show that birth and death dispatch from there to the hooks.
  IModule& as_module = module;
  as_module.birth(R"({"recon_cuts": {}})");
  as_module.death();
  EXPECT_EQ(module.calls,
            (std::vector<std::string>{R"(_birth {"recon_cuts": {}})", "_death"}));
}

TEST(ModuleBaseTest, ExceptionsFromBirthAndDeathPassUnchanged) {
  RecordingModule module;
  module.throw_in_birth = true;
  module.throw_in_death = true;
  try {
    module.birth("{}");
    ADD_FAILURE() << "birth swallowed the exception";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_STREQ(exc.what(), "RecordingModule::_birth: bad datacards");
  }
  // A second exception type, and after a failed birth: death must still reach the hook.
  EXPECT_THROW(module.death(), std::runtime_error);
  EXPECT_EQ(module.calls, (std::vector<std::string>{"_birth {}", "_death"}));
}

}  // namespace
}  // namespace VORN
