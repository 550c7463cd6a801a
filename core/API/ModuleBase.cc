/*
 * Forwards birth and death straight to the derived module's hooks, keeping no record of which has
 * run.
 */
#include "core/API/ModuleBase.hh"

namespace VORN {

ModuleBase::ModuleBase(const std::string& class_name) : _classname(class_name) {}

void ModuleBase::birth(const std::string& datacards) { _birth(datacards); }

void ModuleBase::death() { _death(); }

}  // namespace VORN
