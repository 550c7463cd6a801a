// The cut results of one spill as a dense table, read in C++ because the host reads
// every record of every event. ROOT's interpreter compiles this header once the VORN
// dictionary is loaded; the dictionary supplies the declarations of the event model.
#ifndef RECONCUTS_NATIVE_SPILLCUTTABLE_H
#define RECONCUTS_NATIVE_SPILLCUTTABLE_H

#include <cstddef>
#include <string>
#include <vector>

namespace reconcuts {

/// The name of the module's summary result, which it appends last to every event.
inline const std::string kSummaryCut = "good_particle";

/// One row per event of a spill that holds cut results, one column per cut name, in the
/// order of a name list that the caller keeps from spill to spill. An empty cut list
/// counts as none: ROOT reads a missing list back as an empty one.
class SpillCutTable {
 public:
  /// Fills the table from the spill held by `data`, replacing what it held. Names of
  /// records not yet in `names` are appended to it. When an event holds several
  /// records of one name (it was processed again with its earlier records kept), the
  /// cell holds the record that the module's summary cut judged: the earliest; for
  /// the summary "good_particle" itself the latest, the verdict of the last pass.
  /// Returns the number of rows.
  int Read(const VORN::Data& data, std::vector<std::string>& names) {
    rows.clear();
    event_numbers.clear();
    judged.clear();
    passed.clear();
    values.clear();
    const VORN::Spill* spill = data.GetSpill();
    if (spill == nullptr || spill->GetReconEvents() == nullptr) return 0;
    const VORN::ReconEventPArray& events = *spill->GetReconEvents();

    // First pass: the rows and the columns, so that the table is allocated once.
    for (std::size_t i = 0; i < events.size(); ++i) {
      const VORN::ReconEvent* event = events[i];
      if (event == nullptr || event->GetCutsList() == nullptr || event->GetCutsList()->empty()) {
        continue;
      }
      rows.push_back(static_cast<int>(i));
      event_numbers.push_back(event->GetEventNumber());
      for (const VORN::ReconCutDataBase* cut : *event->GetCutsList()) {
        if (cut != nullptr) Column(cut->GetCutName(), names);
      }
    }
    const std::size_t width = names.size();
    judged.assign(rows.size() * width, 0);
    passed.assign(rows.size() * width, 0);
    values.assign(rows.size() * width, 0.f);
    for (std::size_t row = 0; row < rows.size(); ++row) {
      for (const VORN::ReconCutDataBase* cut : *events[rows[row]]->GetCutsList()) {
        if (cut == nullptr) continue;
        const std::size_t cell = row * width + Column(cut->GetCutName(), names);
        if (judged[cell] != 0 && cut->GetCutName() != kSummaryCut) continue;
        judged[cell] = 1;
        passed[cell] = cut->GetCutPassed() ? 1 : 0;
        values[cell] = cut->GetCutValue();
      }
    }
    return static_cast<int>(rows.size());
  }

  std::vector<int> rows;           ///< index of each row's event in the spill's event list
  std::vector<int> event_numbers;  ///< event number of each row
  std::vector<int> judged;         ///< rows x names, 1 where the event holds a record of the name
  std::vector<int> passed;         ///< rows x names, the record's pass flag
  std::vector<float> values;       ///< rows x names, the record's value; 0 where not judged

 private:
  // A spill holds a dozen names, so a linear search beats a map.
  static std::size_t Column(const std::string& name, std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    names.push_back(name);
    return names.size() - 1;
  }
};

}  // namespace reconcuts

#endif
