/*
 * Shared helpers with which cut sets format numbers for their descriptions and add result records
 * to an event's cut list.
 */
#include "selection/ReconCutBase.hh"

#include <charconv>
#include <memory>
#include <utility>

namespace VORN {

// A pure virtual destructor still needs this body, since every derived destructor calls it.
ReconCutBase::~ReconCutBase() {}

void ReconCutBase::AppendNumber(std::string& text, double number) {
  // %g at precision 6 is at most 13 characters ("-1.23457e+308"); inf and nan are shorter.
  char buffer[32];
  const std::to_chars_result result = std::to_chars(
      buffer, buffer + sizeof(buffer), number, std::chars_format::general, 6);
  text.append(buffer, result.ptr);
}

void ReconCutBase::AppendResult(ReconCutArray& cuts, std::string name,
                                std::string description, bool passed, float value) {
  auto record = std::make_unique<ReconCutDataBase>(std::move(name), std::move(description),
                                                   passed, value);
  // The list grows while `record` still owns the object, so a throwing push_back leaks nothing.
  cuts.push_back(record.get());
  record.release();
}

}  // namespace VORN
