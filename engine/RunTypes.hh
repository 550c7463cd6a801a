#ifndef VORN_ENGINE_RUNTYPES_HH
#define VORN_ENGINE_RUNTYPES_HH

// What a native run is given, what it reports on the way, and what it found.

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/CutCounts.hh"
#include "engine/LineSource.hh"
#include "engine/RootNames.hh"
#include "engine/SpillTable.hh"

namespace VORN {
namespace engine {

/// A file to read, and the name that problems give it (the name the user gave).
/// Of a plain JSON-lines file, only bytes `first_byte` up to `stop_byte` may be read:
/// both must be where lines start (or the file's end), and the lines are numbered from
/// 1 at `first_byte`. A compressed file is always read whole. Of a ROOT file (`root`),
/// entries `first_entry` up to `stop_entry` of its spills tree are read.
struct InputFile {
  std::string path;
  std::string location;
  std::uint64_t first_byte = 0;
  std::uint64_t stop_byte = kToTheEnd;
  bool root = false;
  std::uint64_t first_entry = 0;
  std::uint64_t stop_entry = kToTheEnd;
  /// When not empty, why the file is not read: a problem at its place in the run.
  std::string refusal{};

  static constexpr std::uint64_t kToTheEnd = LineSource::kToTheEnd;
};

/// Something that went wrong with one input record or one spill.
struct Problem {
  enum Kind { kInput, kSpill };
  Kind kind = kInput;
  std::string location;  ///< "file:line"
  std::string message;
};

/// Where a run is: counts so far and the input being read.
struct RunProgress {
  std::int64_t spills_read = 0;
  std::int64_t events = 0;
  std::size_t input = 0;  ///< index of the input being read
  double fraction = 0.;   ///< the share of that input read
};

/// Rows of the cut tables of counted spills, one spill after another, all of one
/// width: the cut names known after them.
struct TableBlock {
  std::size_t width = 0;
  std::size_t rows = 0;
  std::vector<std::uint8_t> judged;  ///< rows x width
  std::vector<std::uint8_t> passed;  ///< rows x width
  std::vector<float> values;         ///< rows x width
  std::vector<std::uint8_t> measured;  ///< rows x width
  std::vector<float> mom_loss;       ///< rows

  void Append(const SpillTable& table);
  void Clear();
};

/// Everything a run is given.
struct RunOptions {
  std::vector<InputFile> inputs;
  std::string datacards;
  std::vector<std::string> good_particle;  ///< the summary cut's list, as the datacards give it
  std::string output;           ///< where to write the processed spills; none when empty
  std::string output_name;      ///< the name write errors give (default: `output`)
  bool compress_output = false;  ///< gzip
  /// The output is a ROOT file (RootOutput) whose flat tree has these columns.
  bool root_output = false;
  std::vector<std::string> root_cut_names;
  int root_compression = kRootCompression;  ///< ROOT's setting: 100 x algorithm + level
  /// A ROOT output of a run on several threads: rows of the flat tree filled in memory
  /// before they go to the file. The tree's baskets, of ROOT's default size, fill up in
  /// memory and are copied as they are; each hand-over ends a basket per branch.
  std::int64_t root_rows_per_part = 1 << 16;
  /// The output is flushed to the disk once the run has written it: hand it to the
  /// disk as it grows (JsonLinesOutput's write_back_early).
  bool durable_output = false;
  bool strict = false;           ///< stop at the first problem
  /// The module's cut names: records of them that spills bring from an earlier run
  /// are removed before processing, unless `keep_earlier_cuts`; either way the events
  /// holding them are counted.
  std::vector<std::string> earlier_cut_names;
  bool keep_earlier_cuts = false;
  /// Hand the counted spills' cut tables to RunHooks::Tables (to fill histograms).
  bool gather_tables = false;
  int threads = 1;
  int poll_interval_ms = 50;
  /// A line longer than this (in bytes, line end not counted) is a problem of its
  /// input, found without reading the line whole.
  std::uint64_t max_line_size = LineSource::kNoLimit;
  /// Starts each thread of a threaded run; std::thread when empty. std::system_error
  /// when the system cannot start one, as std::thread throws it.
  std::function<std::thread(std::function<void()>)> start_thread;
};

/// What a run found: exact counts that add up over runs.
struct RunResult {
  std::size_t inputs_started = 0;
  std::int64_t spills_read = 0;      ///< records handed to the module
  std::int64_t spills_selected = 0;  ///< physics spills with DAQ data
  std::int64_t spills_counted = 0;   ///< selected spills without errors
  std::int64_t events = 0;           ///< events with cut results in counted spills
  std::int64_t malformed_records = 0;
  std::int64_t error_spills = 0;
  std::int64_t spills_written = 0;
  std::int64_t events_cleared = 0;         ///< events whose earlier records were removed
  std::int64_t events_with_kept_cuts = 0;  ///< events that kept earlier records
  /// spills written to a ROOT output without members of their text that the event
  /// model does not hold, and the first few of those members' paths
  std::int64_t spills_with_unheld_members = 0;
  std::vector<std::string> unheld_members;
  bool stopped_strict = false;  ///< a strict run stopped at its first problem
  bool stopped = false;         ///< Poll asked to stop
  CutNames names;
  CutFlowCounts flow{{}};
};

}  // namespace engine
}  // namespace VORN

#endif
