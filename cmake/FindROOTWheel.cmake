# Locates the ROOT installed from PyPI inside the Python environment, and defines
# imported targets for the few ROOT libraries this project links against.
#
# ROOT's own CMake export files in the wheel carry paths of the machine it was built
# on, so they are not used.

execute_process(
  COMMAND "${Python_EXECUTABLE}" -c
          "import importlib.util, os; print(os.path.dirname(importlib.util.find_spec('ROOT').origin))"
  OUTPUT_VARIABLE ROOT_PACKAGE_DIR
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _root_found)
if(NOT _root_found EQUAL 0 OR NOT EXISTS "${ROOT_PACKAGE_DIR}/include/RConfigure.h")
  message(FATAL_ERROR "ROOT was not found in the Python environment of ${Python_EXECUTABLE}. "
                      "Install it with: ${Python_EXECUTABLE} -m pip install -r requirements/root.txt")
endif()

set(ROOT_INCLUDE_DIR "${ROOT_PACKAGE_DIR}/include")
set(ROOT_LIBRARY_DIR "${ROOT_PACKAGE_DIR}/lib")
set(ROOT_ROOTCLING "${ROOT_PACKAGE_DIR}/bin/rootcling")
file(STRINGS "${ROOT_INCLUDE_DIR}/RConfigure.h" _root_cplusplus REGEX "#define ROOT__cplusplus")
string(REGEX MATCH "20([0-9][0-9])" _root_std "${_root_cplusplus}")
set(ROOT_CXX_STANDARD "${CMAKE_MATCH_1}")
file(STRINGS "${ROOT_INCLUDE_DIR}/RVersion.h" _root_version REGEX "#define ROOT_RELEASE ")
string(REGEX MATCH "[0-9]+\\.[0-9]+/[0-9]+" ROOT_VERSION "${_root_version}")
message(STATUS "ROOT ${ROOT_VERSION} (C++${ROOT_CXX_STANDARD}) at ${ROOT_PACKAGE_DIR}")

foreach(_lib Core RIO Tree Hist Physics MathCore Thread Imt Cling CPyCppyy)
  add_library(ROOT::${_lib} SHARED IMPORTED)
  set_target_properties(ROOT::${_lib} PROPERTIES
    IMPORTED_LOCATION "${ROOT_LIBRARY_DIR}/lib${_lib}.so"
    INTERFACE_INCLUDE_DIRECTORIES "${ROOT_INCLUDE_DIR}")
  # ROOT's headers are not ours: keep their warnings out of our build.
  set_property(TARGET ROOT::${_lib} PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${ROOT_INCLUDE_DIR}")
endforeach()
target_compile_options(ROOT::Core INTERFACE -fsigned-char -fsized-deallocation -pthread)
