"""JsonCpp trees made in ROOT's interpreter: "JsonCpp" capsules for process(), and
JsonCpp's own reader as a baseline.

JsonCpp's shared library is loaded with its symbols global, so that ROOT's interpreter
finds them (ROOT's own library path does not hold the system's libraries); the
interpreter is given JsonCpp's headers and a small C++ helper that parses text with a
Json::CharReaderBuilder left at its defaults.
"""

import ctypes
import ctypes.util

_HELPER = r"""
#include <memory>
#include <string>
#include "json/json.h"

namespace vorn_benchmarks {

// Parses `text` with JsonCpp's reader, defaults unchanged, into `out`.
inline bool ParseWithJsonCpp(const std::string& text, Json::Value& out) {
  static const std::unique_ptr<Json::CharReader> reader(
      Json::CharReaderBuilder().newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

// Parses `text` and frees the tree: the whole cost of reading a document with JsonCpp.
inline bool ParseAndFree(const std::string& text) {
  Json::Value tree;
  return ParseWithJsonCpp(text, tree);
}

}  // namespace vorn_benchmarks
"""


class JsonCpp:
    """JsonCpp inside ROOT's interpreter. RuntimeError when its library or headers
    are missing."""

    def __init__(self, ROOT):
        library = ctypes.util.find_library("jsoncpp")
        if library is None:
            raise RuntimeError("JsonCpp's shared library is not installed")
        ctypes.CDLL(library, mode=ctypes.RTLD_GLOBAL)
        ROOT.gInterpreter.AddIncludePath("/usr/include/jsoncpp")
        if not ROOT.gInterpreter.Declare(_HELPER):
            raise RuntimeError("JsonCpp's headers are not available to ROOT's interpreter")
        self._ROOT = ROOT
        self._helpers = ROOT.vorn_benchmarks
        self._capsule_new = ctypes.pythonapi.PyCapsule_New
        self._capsule_new.restype = ctypes.py_object
        self._capsule_new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]

    def text(self, text):
        """`text` as a std::string, to hand to parse_and_free without a copy per call."""
        return self._ROOT.std.string(text)

    def parse_and_free(self, cpp_text):
        """Parses the std::string `cpp_text` with JsonCpp's reader and frees the tree;
        ValueError when the reader refuses it."""
        if not self._helpers.ParseAndFree(cpp_text):
            raise ValueError("JsonCpp's reader refused the text")

    def capsule(self, text):
        """(capsule, tree): a "JsonCpp" capsule of a Json::Value parsed from `text`. The
        capsule points into `tree`, which must outlive it."""
        tree = self._ROOT.Json.Value()
        if not self._helpers.ParseWithJsonCpp(self._ROOT.std.string(text), tree):
            raise ValueError("JsonCpp's reader refused the text")
        capsule = self._capsule_new(ctypes.c_void_p(self._ROOT.addressof(tree)), b"JsonCpp",
                                    None)
        return capsule, tree
