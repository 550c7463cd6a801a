#include "selection/ReconCutBase.hh"

#include <algorithm>
#include <charconv>
#include <memory>

#include "core/DataStructure/detail/SpareCutRecords.hh"

namespace VORN {

namespace {

// The innermost supply of the thread, or null. A plain pointer, trivially destroyed,
// so that it is usable whenever the thread runs.
thread_local ReconCutBase::RecordSupply* current_supply = nullptr;

}  // namespace

// A pure virtual destructor still needs this body, since every derived destructor calls it.
ReconCutBase::~ReconCutBase() {}

void ReconCutBase::AppendNumber(std::string& text, double number) {
  char buffer[kLongestNumber];
  text.append(buffer, WriteNumber(buffer, number));
}

char* ReconCutBase::WriteNumber(char* first, double number) {
  // %g at precision 6 is at most 13 characters ("-1.23457e+308"); inf and nan are shorter.
  return std::to_chars(first, first + kLongestNumber, number, std::chars_format::general, 6)
      .ptr;
}

ReconCutBase::RecordSupply::RecordSupply(std::size_t count)
    : wanted(count), outer(current_supply) {
  current_supply = this;
}

ReconCutBase::RecordSupply::~RecordSupply() {
  current_supply = outer;
  detail::SpareCutRecords::GiveBack(spares);
}

ReconCutDataBase* ReconCutBase::RecordSupply::NewRecord() {
  RecordSupply* supply = current_supply;
  if (supply == nullptr) return new ReconCutDataBase();
  if (supply->spares.empty() && supply->wanted > 0) {
    const std::size_t asked = std::min(supply->wanted, kTakenAtOnce);
    detail::SpareCutRecords::Take(asked, supply->spares);
    // When the store had fewer, it is empty: the rest are new records.
    supply->wanted = supply->spares.size() < asked ? 0 : supply->wanted - asked;
  }
  if (supply->spares.empty()) return new ReconCutDataBase();
  ReconCutDataBase* record = supply->spares.back();
  supply->spares.pop_back();
  return record;
}

void ReconCutBase::AppendResult(ReconCutArray& cuts, std::string_view name,
                                std::string_view description, bool passed, float value) {
  std::unique_ptr<ReconCutDataBase> record(RecordSupply::NewRecord());
  record->Assign(name, description, passed, value);
  cuts.push_back(record.get());
  record.release();
}

}  // namespace VORN
