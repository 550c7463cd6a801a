// _MapCppReconCuts: the Python extension module holding the type MapCppReconCuts,
// through which the host births the event-selection map, hands it spills and lets it
// die.

#include "framework/PyWrapMapBase.hh"
#include "selection/MapCppReconCuts.hh"

namespace VORN {

std::string class_docstring = std::string("MapCppReconCuts is the mapper for the VORN Cuts class.\n");

std::string birth_docstring =
    std::string("Checks if the right configuration is passed to the processor.\n");

std::string process_docstring = std::string("Set up event(s) with some cut_event data and\n") +
                                "check if mapper sets the correct cut values.\n";

std::string death_docstring = std::string("Does nothing.\n");

namespace {

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_MapCppReconCuts",                                        // m_name
    "Please import the class directly from the VORN module.",  // m_doc
    -1,                                                        // m_size
    PyWrapMapBase<MapCppReconCuts>::_module_methods,           // m_methods
    nullptr,                                                   // m_slots
    nullptr,                                                   // m_traverse
    nullptr,                                                   // m_clear
    nullptr,                                                   // m_free
};

}  // namespace
}  // namespace VORN

PyMODINIT_FUNC PyInit__MapCppReconCuts(void) {
  return VORN::PyWrapMapBase<VORN::MapCppReconCuts>::PyWrapMapBaseModInit(
      "MapCppReconCuts", VORN::class_docstring, VORN::birth_docstring,
      VORN::process_docstring, VORN::death_docstring, &VORN::module_definition);
}
