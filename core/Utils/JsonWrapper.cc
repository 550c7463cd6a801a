#include "core/Utils/JsonWrapper.hh"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/Utils/Exceptions.hh"
#include "core/Utils/detail/SimdJsonTree.hh"

namespace VORN {
namespace JsonWrapper {

namespace {

using Exceptions::Exception;
using Exceptions::recoverable;

std::unique_ptr<Json::CharReader> MakeReader() {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowComments"] = false;
  builder["allowTrailingCommas"] = false;
  builder["strictRoot"] = false;
  builder["allowDroppedNullPlaceholders"] = false;
  builder["allowNumericKeys"] = false;
  builder["allowSingleQuotes"] = false;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = false;
  builder["allowSpecialFloats"] = true;
  builder["skipBom"] = true;
  builder["stackLimit"] = kMaxDepth;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

// JsonCpp reports "* Line 1, Column 5\n  Syntax error: ...\n" per problem; fold that
// into one readable line per problem.
std::string TidyParserMessage(const std::string& errors) {
  std::string tidy;
  std::istringstream lines(errors);
  std::string line;
  while (std::getline(lines, line)) {
    const auto start = line.find_first_not_of(" *");
    if (start == std::string::npos) continue;
    line = line.substr(start);
    if (line.rfind("See ", 0) == 0) continue;
    if (!tidy.empty()) tidy += line.rfind("Line ", 0) == 0 ? "; " : ": ";
    tidy += line;
  }
  return tidy;
}

// "Line 3, Column 7" for a byte offset into `text`, counted as JsonCpp counts them in
// its own messages: "\r\n", "\r" and "\n" each end a line.
std::string Where(const std::string& text, std::size_t offset) {
  int line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (text[i] == '\r' || text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "Line " + std::to_string(line) + ", Column " +
         std::to_string(offset - line_start + 1);
}

// JsonCpp gives no position when it passes its nesting limit. It stops at the first
// value that starts inside kMaxDepth open arrays and objects; find that value.
std::size_t TooDeepOffset(const std::string& text) {
  std::vector<char> open;
  bool expect_value = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (expect_value && c != ']' && open.size() >= static_cast<std::size_t>(kMaxDepth)) {
      return i;
    }
    switch (c) {
      case '[':
      case '{':
        open.push_back(c);
        expect_value = c == '[';
        break;
      case ']':
      case '}':
        if (!open.empty()) open.pop_back();
        expect_value = false;
        break;
      case ',': expect_value = !open.empty() && open.back() == '['; break;
      case ':': expect_value = true; break;
      case '"':
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
        expect_value = false;
        break;
      default: expect_value = false; break;
    }
  }
  return text.size();
}

}  // namespace

Json::Value StringToJson(const std::string& text) {
  Json::Value root;
  // simdjson takes well-formed documents several times faster; whatever it refuses,
  // JsonCpp's reader decides, so the accepted texts and the error messages are JsonCpp's.
  if (detail::ParseWithSimdJson(text, kMaxDepth, root)) return root;
  static thread_local std::unique_ptr<Json::CharReader> reader = MakeReader();
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const Json::Exception& exc) {
    // JsonCpp throws instead of reporting when the nesting limit is passed.
    // Error text stored in spills and matched by callers: part of the interface.
    throw Exception(recoverable,
                    "Failed to parse JSON: " + Where(text, TooDeepOffset(text)) +
                        ": nesting deeper than " + std::to_string(kMaxDepth) + " levels",
                    "JsonWrapper::StringToJson");
  }
  if (!parsed) {
    // Error text stored in spills and matched by callers: part of the interface.
    throw Exception(recoverable, "Failed to parse JSON: " + TidyParserMessage(errors),
                    "JsonWrapper::StringToJson");
  }
  // JsonCpp takes a NUL byte for the end of the text and would ignore what follows.
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    // Error text stored in spills and matched by callers: part of the interface.
    throw Exception(recoverable,
                    "Failed to parse JSON: " + Where(text, nul) + ": NUL byte in the text",
                    "JsonWrapper::StringToJson");
  }
  return root;
}

bool IsType(const Json::Value& value, JsonType type) {
  switch (type) {
    case anyValue: return true;
    case nullValue: return value.isNull();
    case intValue: return value.isInt();
    case uintValue: return value.isUInt();
    case realValue: return value.isNumeric() && !value.isBool();
    case stringValue: return value.isString();
    case booleanValue: return value.isBool();
    case arrayValue: return value.isArray();
    case objectValue: return value.isObject();
  }
  return false;
}

std::string TypeName(JsonType type) {
  switch (type) {
    case nullValue: return "null";
    case intValue: return "integer";
    case uintValue: return "unsigned integer";
    case realValue: return "number";
    case stringValue: return "string";
    case booleanValue: return "boolean";
    case arrayValue: return "array";
    case objectValue: return "object";
    case anyValue: return "any value";
  }
  return "unknown type";
}

std::string TypeName(const Json::Value& value) {
  return TypeName(static_cast<JsonType>(value.type()));
}

Json::Value GetProperty(const Json::Value& tree, const std::string& name, JsonType type) {
  if (!tree.isObject()) {
    // Error text stored in spills and matched by callers: part of the interface.
    throw Exception(recoverable,
                    "Cannot look up property '" + name + "' in a JSON " + TypeName(tree) +
                        "; an object was expected",
                    "JsonWrapper::GetProperty");
  }
  const Json::Value* member = tree.find(name.data(), name.data() + name.size());
  if (member == nullptr) {
    // Error text stored in spills and matched by callers: part of the interface.
    throw Exception(recoverable, "Property '" + name + "' not found",
                    "JsonWrapper::GetProperty");
  }
  if (!IsType(*member, type)) {
    // Error text stored in spills and matched by callers: part of the interface.
    throw Exception(recoverable,
                    "Property '" + name + "' should be of type " + TypeName(type) +
                        " but is of type " + TypeName(*member),
                    "JsonWrapper::GetProperty");
  }
  return *member;
}

}  // namespace JsonWrapper
}  // namespace VORN
