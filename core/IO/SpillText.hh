#ifndef VORN_IO_SPILLTEXT_HH
#define VORN_IO_SPILLTEXT_HH

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/DataStructure/Data.hh"

namespace VORN {

/// The spill of `data` as one line of compact JSON text (no line end).
/// Throws Exceptions::Exception when `data` holds no spill, or a string that is not
/// valid UTF-8 (CheckSpillStrings): the text is always valid UTF-8.
std::string DataToJsonText(const Data& data);

/// DataToJsonText's text appended to `out`, for callers that gather many spills in
/// one buffer; `out` is left as it was when it throws.
void AppendDataJsonText(const Data& data, std::string& out);

/// The members of spill documents that the reader passed over, having no place for
/// them in the event model: their number, and the first few distinct paths, array
/// items written "[]" ("recon_events[].calorimeter_event").
struct SkippedMembers {
  static constexpr std::size_t kMaxPaths = 8;
  std::int64_t count = 0;
  std::vector<std::string> paths;  ///< in the order met, at most kMaxPaths
  bool more_paths = false;         ///< other paths were met beyond `paths`

  void Add(std::string path);
  /// Adds what `later`, of documents read after these, found.
  void Merge(const SkippedMembers& later);

 private:
  void AddPath(std::string path);
};

/// While it lives, DataFromJsonText and TryDataFromJsonText on this thread note the
/// members they pass over in `into` (the reader notes nothing otherwise, at no cost).
class NotingSkippedMembers {
 public:
  explicit NotingSkippedMembers(SkippedMembers& into);
  ~NotingSkippedMembers();
  NotingSkippedMembers(const NotingSkippedMembers&) = delete;
  NotingSkippedMembers& operator=(const NotingSkippedMembers&) = delete;

 private:
  SkippedMembers* _previous;
};

/// A new Data read from the JSON text of one spill document; the caller owns it.
/// Reads straight from simdjson's parse where it can, and is otherwise the same as
/// StringToJson then JsonCppSpillConverter: the same spills, the same errors.
/// Throws Exceptions::Exception for malformed text or a bad document, a string that
/// is not valid UTF-8 among them.
Data* DataFromJsonText(const std::string& text);

/// A new Data read straight from simdjson's parse of the JSON text of one spill
/// document, as DataFromJsonText reads the texts it takes; the caller owns it. Null
/// where this reader refuses the text, for whatever reason (malformed text, numbers or
/// nesting that simdjson does not take, a bad document): the caller then reads the text
/// the way that decides and explains, StringToJson then JsonCppSpillConverter.
Data* TryDataFromJsonText(const std::string& text);

}  // namespace VORN

#endif
