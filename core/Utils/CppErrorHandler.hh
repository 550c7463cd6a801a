#ifndef VORN_UTILS_CPPERRORHANDLER_HH
#define VORN_UTILS_CPPERRORHANDLER_HH

#include <exception>
#include <string>

#include "json/json.h"

namespace VORN {

/// Records exceptions inside spill documents, so that errors travel with the data.
class CppErrorHandler {
 public:
  /// The process-wide handler.
  static CppErrorHandler* getInstance();

  /// `doc` with the text of `exc` appended to the list under errors[class_name].
  /// A document that is not an object, or whose "errors" member is not an object,
  /// is given one.
  Json::Value HandleStdExc(Json::Value doc, std::exception& exc, std::string class_name);

  CppErrorHandler(const CppErrorHandler&) = delete;
  CppErrorHandler& operator=(const CppErrorHandler&) = delete;

 private:
  CppErrorHandler() = default;
};

}  // namespace VORN

#endif
