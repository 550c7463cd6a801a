/*
 * Files an exception's text under a class name in the document's "errors" object, working on a
 * copy that the caller must take back.
 */
#include "core/Utils/CppErrorHandler.hh"

namespace VORN {

CppErrorHandler* CppErrorHandler::getInstance() {
  static CppErrorHandler instance;
  return &instance;
}

Json::Value CppErrorHandler::HandleStdExc(Json::Value doc, std::exception& exc,
                                          std::string class_name) {
  if (!doc.isObject()) doc = Json::Value(Json::objectValue);
  Json::Value& errors = doc["errors"];
  if (!errors.isObject()) errors = Json::Value(Json::objectValue);
  Json::Value& list = errors[class_name];
  // Anything but an array stored here is replaced, its content lost.
  if (!list.isArray()) list = Json::Value(Json::arrayValue);
  list.append(Json::Value(exc.what()));
  return doc;
}

}  // namespace VORN
