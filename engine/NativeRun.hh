#ifndef VORN_ENGINE_NATIVERUN_HH
#define VORN_ENGINE_NATIVERUN_HH

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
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

/// What a run tells its caller, always from the thread that called Run and never from
/// a worker. The default hears nothing and never stops the run.
class RunHooks {
 public:
  virtual ~RunHooks() = default;
  /// Called between spills now and then (every `poll_interval_ms`), and once at the
  /// end, with the problems met since the last call, in input order. Returning false
  /// stops the run after the spill in hand.
  virtual bool Poll(const RunProgress& progress, std::vector<Problem>& problems);
  /// Called, when RunOptions::gather_tables, with the tables of the counted spills
  /// in input order, in blocks of a few thousand rows; the last comes at the end of
  /// the run, before the last Poll. `names` are the run's cut names, of which the
  /// block's columns are the first `block.width`.
  virtual void Tables(const CutNames& names, const TableBlock& block);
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

/// A run that could not go on for want of what the system gives (a thread).
class RunFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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

/// The whole selection loop of `reconcuts run`: reads each spill of JSON-lines or
/// ROOT files with the core library, runs a born MapCppReconCuts on it, accounts
/// for the cut results, and writes the spill, in input order.
class NativeRun {
 public:
  /// Checks the options and births the mapper; std::exception with the module's
  /// message when it refuses the datacards, std::invalid_argument for bad options.
  explicit NativeRun(RunOptions options);
  ~NativeRun();

  /// Runs over every input once. WriteError when the output cannot be written,
  /// RunFailure when a thread cannot be started (the threads started are joined).
  RunResult Run(RunHooks& hooks);

 private:
  class Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace engine
}  // namespace VORN

#endif
