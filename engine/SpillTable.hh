#ifndef VORN_ENGINE_SPILLTABLE_HH
#define VORN_ENGINE_SPILLTABLE_HH

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/DataStructure/Data.hh"

namespace VORN {
namespace engine {

/// The cut names of a run in the order first met: the columns of every table.
class CutNames {
 public:
  /// The column of `name`, appended when new.
  std::size_t Column(const std::string& name);
  /// The column of `name`, or -1 when it was never met.
  long Find(const std::string& name) const;
  const std::vector<std::string>& Names() const { return _names; }
  std::size_t Size() const { return _names.size(); }

 private:
  std::vector<std::string> _names;
};

/// One spill after the module: what the run accounts for, and a dense table with one
/// row per event holding cut results and one column per cut name. Where an event
/// holds several records of one name (it was processed before), the cell holds the
/// record that the module's summary cut judged: the earliest; for "good_particle"
/// itself the latest, the verdict of the last pass. An empty cut list counts as none.
struct SpillTable {
  int run_number = 0;
  int spill_number = 0;
  std::string daq_event_type;
  bool has_daq_data = false;
  bool selected = false;               ///< a physics spill with DAQ data: the module judged it
  std::vector<std::string> errors;     ///< errors recorded by the module
  std::size_t width = 0;               ///< columns: the names known after this spill
  std::vector<int> event_numbers;      ///< one per row
  std::vector<std::uint8_t> judged;    ///< rows x width
  std::vector<std::uint8_t> passed;    ///< rows x width, the record's pass flag
  std::vector<float> values;           ///< rows x width, 0 where not judged
  std::vector<std::uint8_t> measured;  ///< rows x width: the value was measured (MarkMeasured)
  std::vector<float> mom_loss;         ///< one per row, MeV/c, 0 where not measured
  /// What the cuts that datacards tune read from each event besides its records, so
  /// that a table can be judged again under other thresholds: per row, the TOF1 - TOF0
  /// time difference in ns (double, as "TOFDT" judges it; 0 without one space point
  /// at each station or without a TOF event), and ReconTrackerCuts::ReferenceMomenta
  /// of its tracks, row after row, with how many of each tracker are the row's.
  std::vector<double> time_differences;
  std::vector<float> TKU_momenta;
  std::vector<float> TKD_momenta;
  std::vector<std::uint32_t> TKU_counts;
  std::vector<std::uint32_t> TKD_counts;

  /// Whether its events enter the cut flow: judged, and no error recorded.
  bool Counted() const { return selected && errors.empty(); }
  std::size_t Rows() const { return event_numbers.size(); }

  /// Fills the table from `data`; names not yet in `names` are appended to it.
  /// `measured` and `mom_loss` use the upstream momentum that the tracker cuts take
  /// from each event's tracks: the last of its TKU momenta.
  void Read(const Data& data, CutNames& names);
};

/// Each cut name of `data`'s records with the description of its first record, in
/// the order first met.
std::vector<std::pair<std::string, std::string>> CutDescriptions(const Data& data);

/// The errors that the module recorded in the spill of `data`.
std::vector<std::string> ModuleErrors(const Data& data);

}  // namespace engine
}  // namespace VORN

#endif
