#ifndef VORN_IO_SPILLTEXTEDIT_HH
#define VORN_IO_SPILLTEXTEDIT_HH

// Writing a processed spill back into the text it was read from: the text is kept
// byte for byte, members the event model does not hold included, except for the
// parts that processing changed, the events' `cuts` and the spill's `errors`, which
// are written as DataToJsonText writes them. For a text that DataToJsonText wrote,
// the result is the text DataToJsonText writes for the processed spill.

#include <string>
#include <string_view>
#include <vector>

#include "core/DataStructure/Data.hh"

namespace VORN {

/// The parts of a spill that processing may change, as DataToJsonText writes them, and
/// what must stay as it was for the spill's text to be edited rather than rewritten.
struct SpillResultsText {
  struct Event {
    bool present = false;   ///< false for an empty slot (a null entry)
    bool has_cuts = false;  ///< the event holds a cut list
    std::string cuts;       ///< the list's text, when it has one
  };
  bool has_events = false;  ///< the spill holds an event list
  std::vector<Event> events;
  std::string errors;  ///< the errors object's text; empty when there are none
  int run_number = 0;
  int spill_number = 0;
  std::string daq_event_type;
  bool has_daq_data = false;
  /// the text is known to be valid JSON (TextReading::valid_json), so that the edit
  /// need not check it
  bool valid_json = false;
};

/// The results of `spill`, to compare with those of the same spill after processing;
/// `valid_json` is left false, for the caller who knows better to set.
SpillResultsText ResultsTextOf(const Spill& spill);

/// Appends to `out` the spill document `text`, from which a spill with the results
/// `before` was read, edited to hold the results of `after`, the same spill processed:
/// each event whose cut list changed gets the list's text as the value of its `cuts`
/// member (the last of that name, earlier ones removed; or a new member placed before
/// the first member whose name sorts after it), and so do the spill's errors when they
/// changed. Everything else of `text` stays, white space included.
/// Returns false, with `out` as it was, when `text` cannot be edited so: `after` holds
/// no spill, or other events than `text`, or other run and spill numbers, DAQ event type
/// or DAQ data presence than `before`; lost a cut list or its errors; or `text` is not
/// a JSON object of valid UTF-8 text as JSON writes it (with NaN, Infinity and
/// -Infinity), which lenient readers let pass: numbers such as `01`, `+1`, `1.`, control
/// characters in strings, escaped surrogates that are not pairs, a byte order mark.
/// The caller then writes `after` whole, which is valid JSON. Throws as DataToJsonText does for a spill holding
/// a string that is not valid UTF-8.
bool AppendEditedSpillText(std::string_view text, const SpillResultsText& before,
                           const Data& after, std::string& out);

/// The spill document `text` edited to hold the results of `after`, which was read from
/// `text` and processed; DataToJsonText(after) when `text` cannot be read or edited.
std::string SpillTextWithResults(const std::string& text, const Data& after);

}  // namespace VORN

#endif
