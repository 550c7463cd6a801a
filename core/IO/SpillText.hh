#ifndef VORN_IO_SPILLTEXT_HH
#define VORN_IO_SPILLTEXT_HH

#include <cstddef>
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

/// The value of an event's `cuts` member as DataToJsonText writes it (null entries
/// left out), appended to `out`. The strings are not checked (CheckSpillStrings).
void AppendCutsJsonText(const ReconCutArray& cuts, std::string& out);

/// The value of a spill's `errors` member as DataToJsonText writes it, appended to
/// `out`. The strings are not checked (CheckSpillStrings).
void AppendErrorsJsonText(const ErrorsMap& errors, std::string& out);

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

/// The members of a spill document that the event model does not hold: how many, and
/// the first `limit` of their paths, each once, items of arrays written "[]"
/// (`recon_events[].calorimeter_event`).
struct UnheldMembers {
  std::size_t count = 0;
  std::vector<std::string> paths;
  std::size_t limit = 8;
};

/// What DataFromJsonText(text, reading) found out about the text besides the spill.
struct TextReading {
  /// set when the text is valid JSON (read by simdjson, which allows nothing else);
  /// false for a text only JsonCpp took (NaN, Infinity, `01`, control characters...)
  bool valid_json = false;
  /// when not null, gains the members of the text that the spill does not hold. A
  /// member of a name the model holds counts as held, an earlier duplicate too, and
  /// its members are looked at as those of the last one are.
  UnheldMembers* unheld = nullptr;
};

/// DataFromJsonText, which also tells `reading` what it asks.
Data* DataFromJsonText(const std::string& text, TextReading& reading);

}  // namespace VORN

#endif
