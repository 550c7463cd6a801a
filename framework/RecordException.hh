#ifndef VORN_FRAMEWORK_RECORDEXCEPTION_HH
#define VORN_FRAMEWORK_RECORDEXCEPTION_HH

// How a map records an exception in the spill it was processing: the one definition
// behind MapBase::HandleException, for the framework and for the engine's build
// without Python alike, so that a spill records its error the same way on both roads.

#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "core/Converter/CppJsonSpillConverter.hh"
#include "core/Converter/JsonCppSpillConverter.hh"
#include "core/DataStructure/Data.hh"
#include "core/DataStructure/Spill.hh"
#include "core/Utils/CppErrorHandler.hh"
#include "json/json.h"

namespace VORN {
namespace detail {

// The document of a new, empty spill.
inline Json::Value EmptySpillDocument() {
  Data empty;
  empty.SetSpill(new Spill());
  const std::unique_ptr<Json::Value> doc(CppJsonSpillConverter().convert(&empty));
  return *doc;
}

// A new Data read from `doc` with `exc` recorded under `class_name`.
inline Data* RecordError(const Json::Value& doc, std::exception* exc,
                         const std::string& class_name) {
  const Json::Value recorded =
      CppErrorHandler::getInstance()->HandleStdExc(doc, *exc, class_name);
  return JsonCppSpillConverter().convert(&recorded);
}

}  // namespace detail

/// Records `exc` in the spill at `*data` under `class_name`: deletes `*data` and stores
/// a new Data in its place, the spill converted to a document and back with the error
/// recorded, or an empty spill with only the error where that fails. Throws
/// std::exception when `data` itself is null; what cannot be recorded at all is thrown
/// on after a line on std::cerr, with `*data` null.
inline void RecordException(Data** data, std::exception* exc, const std::string& class_name) {
  if (data == nullptr) throw std::exception();
  try {
    std::unique_ptr<Json::Value> doc;
    try {
      doc.reset(CppJsonSpillConverter().convert(*data));
    } catch (...) {
    }
    delete *data;
    *data = nullptr;
    if (!doc) doc = std::make_unique<Json::Value>(detail::EmptySpillDocument());
    try {
      *data = detail::RecordError(*doc, exc, class_name);
    } catch (...) {
      // The spill cannot be recorded as it is: start over from an empty spill.
      *data = detail::RecordError(detail::EmptySpillDocument(), exc, class_name);
    }
  } catch (...) {
    // Text that callers match on: part of the interface.
    std::cerr << "Unhandled exception" << std::endl;
    throw;
  }
}

}  // namespace VORN

#endif
