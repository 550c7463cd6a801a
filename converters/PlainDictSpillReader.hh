#ifndef VORN_CONVERTERS_PLAINDICTSPILLREADER_HH
#define VORN_CONVERTERS_PLAINDICTSPILLREADER_HH

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "core/DataStructure/Data.hh"

namespace VORN {

/// A new Data read straight from a Python dict holding a spill, walking the spill
/// document's schema over the dict, without json.dumps and the text in between; the
/// caller owns it. It gives the Data that the JSON text json.dumps makes of the dict
/// would give, and is null wherever it cannot be sure of that or the text would not
/// give a spill: then the caller takes the road through json.dumps, which decides and
/// explains. It takes only dicts, lists, str, int, float, True, False and None of
/// exactly those types, str keys, finite floats, ints of 64 bits, str that UTF-8 can
/// encode and nesting well within the parser's limit; and only while the json module
/// and its dumps are Python's own, with dumps's own defaults, and Python has room to
/// recurse as deep as dumps would. Runs no Python code and leaves no Python error set.
/// Needs the interpreter lock.
Data* TryDataFromPlainDict(const PyObject* dict);

}  // namespace VORN

#endif
