// reconcuts._engine: the native run of `reconcuts run`, called once per run from
// Python. The run goes on without the interpreter lock; the lock is taken only on the
// calling thread, to report progress and problems, which is also where Ctrl-C and
// SIGTERM are noticed. The workers never take it: lines the core library cannot read
// are judged in C++ (JudgeLine).
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/IO/SpillText.hh"
#include "core/Utils/Squeak.hh"
#include "engine/CutMeaning.hh"
#include "engine/JsonLinesOutput.hh"
#include "engine/LineJudgement.hh"
#include "engine/NativeRun.hh"
#include "engine/RootNames.hh"
#include "engine/RootOutput.hh"
#include "engine/RootSpillSource.hh"
#include "engine/SpillMapper.hh"
#include "engine/SpillTable.hh"
#include "selection/ReconMiscCuts.hh"
#include "selection/ReconTOFCuts.hh"
#include "selection/ReconTrackerCuts.hh"

namespace py = pybind11;
using namespace VORN::engine;

namespace {

/// Hooks that call back into Python, each under the interpreter lock. An exception
/// raised there (KeyboardInterrupt from a signal handler, above all) stops the run
/// and is raised again once the run has unwound.
class PythonHooks : public RunHooks {
 public:
  // Both callables are Python references, so a PythonHooks has to be made and destroyed with the
  // interpreter lock held. RunSelection ensures this by declaring it outside the block that gives
  // up the lock. `tables` may be None; `poll` is called without such a test.
  PythonHooks(py::object poll, py::object tables)
      : _poll(std::move(poll)), _tables(std::move(tables)) {}

  // Returns false to ask the run to stop: when the callback says so, when it or a signal handler
  // raised, or when an earlier callback has already raised. A Python exception is kept in `_error`
  // instead of thrown, so it does not unwind through the native run; RaiseIfFailed raises it
  // later.
  bool Poll(const RunProgress& progress, std::vector<Problem>& problems) override {
    // Declared before every Python object in this method, so that it is destroyed last:
    // `delivered` and its tuples must drop their references while the lock is still held.
    py::gil_scoped_acquire lock;
    // The first exception wins. Once one is stored, no further Python code runs, and each later
    // poll repeats the request to stop.
    if (_error) return false;
    try {
      // CPython only flags a signal when it arrives; its Python handler runs at a check like this
      // one. A non-zero result means that the handler raised, and error_already_set takes that
      // pending exception over, so it follows the same path as one from the callback.
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      py::list delivered;
      for (Problem& problem : problems) {
        delivered.append(py::make_tuple(problem.kind == Problem::kInput ? "input" : "spill",
                                        problem.location, problem.message));
      }
      // The result is read by Python truth, None included, so a poll function that falls off its
      // end without returning anything stops the run just as one returning False does.
      const bool go_on = _poll(progress.spills_read, progress.events, progress.input,
                               progress.fraction, delivered).cast<bool>();
      return go_on;
    } catch (py::error_already_set& error) {
      // Takes the exception with its traceback out of the handler. The holder is a pointer because
      // error_already_set has no empty state; a null `_error` means that nothing has failed.
      _error = std::make_unique<py::error_already_set>(std::move(error));
      return false;
    }
  }

  // Has no result with which to stop the run: an exception raised by `tables` is stored, and the
  // next Poll sees it and returns false. Blocks arriving in between are dropped.
  void Tables(const CutNames& names, const TableBlock& block) override {
    py::gil_scoped_acquire lock;
    if (_error || _tables.is_none()) return;
    try {
      // The block's vectors are row-major, which is also NumPy's default order: the cell of row r
      // and column c lies at r * width + c. With a width of 3, row 2 starts at element 6.
      const std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(block.rows),
                                              static_cast<py::ssize_t>(block.width)};
      // The run's names can outnumber the columns of this block. CutNames only appends, so the
      // first `width` names still describe its columns, whatever was added after them.
      const std::vector<std::string> columns(
          names.Names().begin(), names.Names().begin() + static_cast<long>(block.width));
      // Without a base object, array_t copies from the pointer it is given, so the Python side may
      // keep the arrays after the block is gone. The flags are bytes viewed as bool, which
      // requires each of them to hold 0 or 1.
      _tables(columns,
              py::array_t<bool>(shape, reinterpret_cast<const bool*>(block.judged.data())),
              py::array_t<bool>(shape, reinterpret_cast<const bool*>(block.passed.data())),
              py::array_t<float>(shape, block.values.data()),
              py::array_t<bool>(shape, reinterpret_cast<const bool*>(block.measured.data())),
              py::array_t<float>(static_cast<py::ssize_t>(block.rows), block.mom_loss.data()));
    } catch (py::error_already_set& error) {
      _error = std::make_unique<py::error_already_set>(std::move(error));
    }
  }

  /// Raises what a callback raised; call with the lock held.
  void RaiseIfFailed() {
    // Moves the exception out and clears the holder before throwing, so it is raised once and a
    // second call does nothing.
    if (_error) {
      py::error_already_set error = std::move(*_error);
      _error.reset();
      throw error;
    }
  }

 private:
  py::object _poll;
  py::object _tables;
  // Null until a callback raises. It holds Python references, so it too must be set, moved and
  // destroyed under the interpreter lock.
  std::unique_ptr<py::error_already_set> _error;
};

using HistogramTuple =
    std::tuple<std::string, std::string, int, double, double, std::vector<double>>;

// Runs one selection for Python. Everything that touches Python objects happens before or after
// the inner block, which runs without the interpreter lock; only C++ values, the result and the
// text of a refusal, cross its end.
RunResult RunSelection(const RunOptions& given, py::object poll, py::object tables) {
  // A copy, because the options are completed below and then moved into the run; the caller's
  // RunOptions object stays as it was and can serve another run.
  RunOptions options = given;
  // Has to be read before `tables` is moved into the hooks, which leaves the local object empty.
  // It tells the run whether gathering tables is worth the work.
  options.gather_tables = !tables.is_none();
  for (InputFile& input : options.inputs) {
    if (input.location.empty()) input.location = input.path;
  }
  // Lives outside the unlocked block, so that its Python references are released with the lock
  // held, also when the run throws.
  PythonHooks hooks(std::move(poll), std::move(tables));
  RunResult result;
  std::string refusal;
  {
    // Its destructor takes the lock back on every way out, including an exception from Run, so
    // whatever follows, the translation of that exception among it, may use Python again.
    py::gil_scoped_release unlocked;
    // Birth is part of the run; a refusal of the datacards leaves as ValueError with
    // the module's message, as the module's own birth() raises it.
    std::unique_ptr<NativeRun> run;
    try {
      // std::invalid_argument passes through untouched, since pybind11 itself turns it into
      // ValueError. Any other std::exception of the constructor is reduced to its text, and `run`
      // then stays null, so nothing is run.
      run = std::make_unique<NativeRun>(std::move(options));
    } catch (const std::invalid_argument&) {
      throw;
    } catch (const std::exception& error) {
      refusal = error.what();
    }
    if (run) result = run->Run(hooks);
  }
  // A refusal comes first: without a run no callback was called. After a run that ended normally,
  // a stored callback exception is raised in place of the result, so a run interrupted by Ctrl-C
  // returns no partial counts.
  if (!refusal.empty()) throw py::value_error(refusal);
  hooks.RaiseIfFailed();
  return result;
}

/// The flow's counts of a result with the names they count, the run's first names.
std::vector<std::string> FlowNames(const RunResult& result) {
  // `counted_names` may be smaller than the number of names the run met; the prefix is taken so
  // that entry i here belongs to entry i of the flow's `judged` and `passed`.
  return std::vector<std::string>(
      result.names.Names().begin(),
      result.names.Names().begin() + static_cast<long>(result.flow.counted_names));
}

// Called before `run` is defined, so that the signature pybind11 writes into that function's help
// shows the Python names of these classes rather than C++ type names.
void BindRunTypes(py::module_& module) {
  py::class_<InputFile>(module, "InputFile",
                        "A file for the run to read, and the name its problems give it.")
      .def(py::init([](std::string path, std::string location, bool root,
                       std::uint64_t first_byte, std::uint64_t stop_byte,
                       std::uint64_t first_entry, std::uint64_t stop_entry,
                       std::string refusal) {
             // Only the path and the location depend on the order of the members here. The rest
             // are assigned by name, so the numbers, which share one type, cannot silently change
             // places.
             InputFile input{std::move(path), std::move(location)};
             input.root = root;
             input.first_byte = first_byte;
             input.stop_byte = stop_byte;
             input.first_entry = first_entry;
             input.stop_entry = stop_entry;
             input.refusal = std::move(refusal);
             return input;
           }),
           py::arg("path"), py::kw_only(), py::arg("location") = "", py::arg("root") = false,
           py::arg("first_byte") = 0, py::arg("stop_byte") = InputFile::kToTheEnd,
           py::arg("first_entry") = 0, py::arg("stop_entry") = InputFile::kToTheEnd,
           py::arg("refusal") = "")
      .def_readwrite("path", &InputFile::path, "The file to open.")
      .def_readwrite("location", &InputFile::location,
                     "The name that problems give the file (empty: its path).")
      .def_readwrite("root", &InputFile::root,
                     "Whether it is a ROOT file (else JSON lines, plain or gzip).")
      .def_readwrite("first_byte", &InputFile::first_byte,
                     "Of a plain JSON-lines file, where the lines to read start; lines are "
                     "numbered from 1 there.")
      .def_readwrite("stop_byte", &InputFile::stop_byte,
                     "Where they stop, at the start of a line or TO_THE_END. A compressed "
                     "file is always read whole.")
      .def_readwrite("first_entry", &InputFile::first_entry,
                     "Of a ROOT file, the first entry of its spills tree to read.")
      .def_readwrite("stop_entry", &InputFile::stop_entry,
                     "The entry before which reading stops, or TO_THE_END.")
      .def_readwrite("refusal", &InputFile::refusal,
                     "When not empty, why the file is not read: reported as the input's "
                     "problem at its place in the run.")
      .def("__repr__", [](const InputFile& input) {
        // Python's own repr does the quoting and escaping: the path a'b is shown as
        // InputFile("a'b").
        return "InputFile(" + py::repr(py::str(input.path)).cast<std::string>() + ")";
      });

  py::class_<RunOptions>(module, "RunOptions",
                         "What a run is given. List fields are copied in and out: assign "
                         "a whole list to change one.")
      .def(py::init<>())
      .def_readwrite("inputs", &RunOptions::inputs, "The InputFiles, read in order.")
      .def_readwrite("datacards", &RunOptions::datacards, "The datacards text.")
      .def_readwrite("good_particle", &RunOptions::good_particle,
                     "The summary cut's list, as the datacards give it.")
      .def_readwrite("output", &RunOptions::output,
                     "Where to write the processed spills; none when empty.")
      .def_readwrite("output_name", &RunOptions::output_name,
                     "The name that write errors give the output (empty: output).")
      .def_readwrite("compress_output", &RunOptions::compress_output,
                     "Whether a JSON-lines output is gzip-compressed.")
      .def_readwrite("root_output", &RunOptions::root_output,
                     "Whether the output is a ROOT file.")
      .def_readwrite("root_cut_names", &RunOptions::root_cut_names,
                     "The columns of a ROOT output's flat tree cut_results.")
      .def_readwrite("root_compression", &RunOptions::root_compression,
                     "A ROOT output's compression, ROOT's setting: 100 x algorithm + level.")
      .def_readwrite("durable_output", &RunOptions::durable_output,
                     "The caller flushes the output to the disk once it is written, so the "
                     "run hands it to the disk as it grows.")
      .def_readwrite("strict", &RunOptions::strict, "Stop at the first problem.")
      .def_readwrite("earlier_cut_names", &RunOptions::earlier_cut_names,
                     "The module's cut names, whose records that spills bring from an "
                     "earlier run are removed before processing unless keep_earlier_cuts.")
      .def_readwrite("keep_earlier_cuts", &RunOptions::keep_earlier_cuts,
                     "Keep those records (either way, the events holding them are counted).")
      .def_readwrite("threads", &RunOptions::threads, "Threads of the run, 1 or more.")
      .def_readwrite("poll_interval_ms", &RunOptions::poll_interval_ms,
                     "How often, in ms, the run reports to poll between spills.")
      .def_readwrite("max_line_size", &RunOptions::max_line_size,
                     "A line longer than this, in bytes, is reported as its input's "
                     "problem, unread; NO_LIMIT for none.");

  // No constructor is bound, so Python obtains these objects from `run` alone. The list-valued
  // attributes are converted at each access: changing a returned list leaves the result as it was,
  // and a loop does better to fetch the list once.
  py::class_<RunResult>(module, "RunResult",
                        "What a run found: exact counts that add up over runs.")
      .def_readonly("inputs_started", &RunResult::inputs_started,
                    "How many of the inputs the run began to read.")
      .def_readonly("spills_read", &RunResult::spills_read, "Records handed to the module.")
      .def_readonly("spills_selected", &RunResult::spills_selected,
                    "Of those, physics spills with DAQ data.")
      .def_readonly("spills_counted", &RunResult::spills_counted,
                    "Selected spills without errors, whose events count.")
      .def_readonly("events", &RunResult::events,
                    "Events with cut results in counted spills: those the flow counts.")
      .def_readonly("spills_written", &RunResult::spills_written, "Spills written.")
      .def_readonly("events_cleared", &RunResult::events_cleared,
                    "Events whose records of the module's cuts from an earlier run were "
                    "removed.")
      .def_readonly("events_with_kept_cuts", &RunResult::events_with_kept_cuts,
                    "Events that kept such records.")
      .def_readonly("spills_with_unheld_members", &RunResult::spills_with_unheld_members,
                    "Spills written to a ROOT output without members of their text that "
                    "the event model does not hold.")
      .def_readonly("unheld_members", &RunResult::unheld_members,
                    "The first few paths of those members.")
      .def_readonly("stopped_strict", &RunResult::stopped_strict,
                    "Whether a strict run stopped at its first problem.")
      .def_property_readonly("flow_names", &FlowNames,
                             "The names the cut flow counts, in the run's order.")
      .def_property_readonly(
          "judged", [](const RunResult& result) { return result.flow.judged; },
          "Per name of flow_names, the events judged by it.")
      .def_property_readonly(
          "passed", [](const RunResult& result) { return result.flow.passed; },
          "Per name of flow_names, the events that passed it.")
      .def_property_readonly(
          "cumulative", [](const RunResult& result) { return result.flow.cumulative; },
          "Per name of the good_particle list, the events passing every listed cut up to "
          "it.")
      .def_property_readonly(
          "n_minus_1", [](const RunResult& result) { return result.flow.n_minus_1; },
          "Per name of the good_particle list, the events passing every other listed cut.");
}

/// A spill's cut table as a dict of its numbers and NumPy arrays.
py::dict TableDict(const SpillTable& table, const CutNames& names) {
  // Needs the interpreter lock, and the names exactly as they stood when the table was read:
  // "names" is given out whole, while the arrays have `table.width` columns. Both callers build
  // the dict straight after SpillTable::Read, before another spill can append a name.
  const std::size_t rows = table.Rows();
  const std::size_t width = table.width;
  py::dict out;
  out["run_number"] = table.run_number;
  out["spill_number"] = table.spill_number;
  out["daq_event_type"] = table.daq_event_type;
  out["has_daq_data"] = table.has_daq_data;
  out["errors"] = table.errors;
  out["names"] = names.Names();
  out["event_numbers"] = py::array_t<std::int32_t>(
      static_cast<py::ssize_t>(rows), table.event_numbers.data());
  const std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(rows),
                                          static_cast<py::ssize_t>(width)};
  // As in the hooks, the flag bytes are viewed as bool and the data is copied, so the dict
  // outlives the table, which is a local variable of the callers.
  out["judged"] = py::array_t<bool>(shape, reinterpret_cast<const bool*>(table.judged.data()));
  out["passed"] = py::array_t<bool>(shape, reinterpret_cast<const bool*>(table.passed.data()));
  out["values"] = py::array_t<float>(shape, table.values.data());
  out["measured"] =
      py::array_t<bool>(shape, reinterpret_cast<const bool*>(table.measured.data()));
  out["mom_loss"] = py::array_t<float>(static_cast<py::ssize_t>(rows), table.mom_loss.data());
  out["time_differences"] =
      py::array_t<double>(static_cast<py::ssize_t>(rows), table.time_differences.data());
  // The momenta of all rows lie end to end, so these arrays have their own lengths, and the counts
  // below are needed to cut them up. With TKU_counts of 2, 0 and 1, row 0 owns elements 0 and 1,
  // row 1 owns none and row 2 owns element 2.
  out["TKU_momenta"] = py::array_t<float>(static_cast<py::ssize_t>(table.TKU_momenta.size()),
                                          table.TKU_momenta.data());
  out["TKD_momenta"] = py::array_t<float>(static_cast<py::ssize_t>(table.TKD_momenta.size()),
                                          table.TKD_momenta.data());
  out["TKU_counts"] =
      py::array_t<std::uint32_t>(static_cast<py::ssize_t>(rows), table.TKU_counts.data());
  out["TKD_counts"] =
      py::array_t<std::uint32_t>(static_cast<py::ssize_t>(rows), table.TKD_counts.data());
  return out;
}

// These words are what Python sees of the enumeration, in the tree layout and as keys of
// CUT_BRANCH_SUFFIXES, so renaming one changes the interface. The switch has no default, which
// lets a compiler warn about an enumerator added without a word here; the last return serves
// values outside the enumeration.
const char* KindName(CutBranchKind kind) {
  switch (kind) {
    case CutBranchKind::kRunNumber: return "run_number";
    case CutBranchKind::kSpillNumber: return "spill_number";
    case CutBranchKind::kEventNumber: return "event_number";
    case CutBranchKind::kJudged: return "judged";
    case CutBranchKind::kPassed: return "passed";
    case CutBranchKind::kValue: return "value";
    case CutBranchKind::kMeasured: return "measured";
    case CutBranchKind::kMomentumLoss: return "mom_loss";
    case CutBranchKind::kTimeDifference: return "time_difference";
    case CutBranchKind::kTKUMomenta: return "TKU_momenta";
    case CutBranchKind::kTKDMomenta: return "TKD_momenta";
  }
  return "";
}

/// The flat tree's branches for `cut_names` as (name, leaf type, title, kind, cut
/// index or -1) tuples.
std::vector<std::tuple<std::string, std::string, std::string, std::string, long>> CutTreeLayout(
    const std::vector<std::string>& cut_names) {
  std::vector<std::tuple<std::string, std::string, std::string, std::string, long>> layout;
  for (const CutBranch& branch : CutTreeBranches(cut_names)) {
    // Just the three kinds that identify the event get -1. Every other kind passes on the index
    // that CutTreeBranches put in `branch.cut`, the momentum loss, the time difference and the
    // momenta included.
    const bool of_cut = branch.kind != CutBranchKind::kRunNumber &&
                        branch.kind != CutBranchKind::kSpillNumber &&
                        branch.kind != CutBranchKind::kEventNumber;
    // The leaf type is a single character, widened here to a string of length one.
    layout.emplace_back(branch.name, std::string(1, branch.leaf), branch.title,
                        KindName(branch.kind), of_cut ? static_cast<long>(branch.cut) : -1L);
  }
  return layout;
}

/// MarkMeasured for arrays of shape (events, len(names)), with the upstream momenta
/// given or else the "TKU_mom_cut" value standing in for them: (measured, mom_loss).
py::tuple Measured(
    const std::vector<std::string>& names,
    const py::array_t<bool, py::array::c_style | py::array::forcecast>& judged,
    const py::array_t<bool, py::array::c_style | py::array::forcecast>& passed,
    const py::array_t<float, py::array::c_style | py::array::forcecast>& values,
    const std::optional<py::array_t<float, py::array::c_style | py::array::forcecast>>&
        upstream_momenta) {
  // Error text that callers match on: part of the interface.
  if (judged.ndim() != 2 || passed.ndim() != 2 || values.ndim() != 2 ||
      judged.shape(0) != passed.shape(0) || judged.shape(0) != values.shape(0) ||
      judged.shape(1) != passed.shape(1) || judged.shape(1) != values.shape(1) ||
      static_cast<std::size_t>(judged.shape(1)) != names.size()) {
    throw py::value_error("judged, passed and values must be arrays of shape (events, names)");
  }
  // The dimension is tested before the length, because asking pybind11 for the length of an axis
  // that an array lacks throws an error of its own instead of the text below.
  if (upstream_momenta &&
      (upstream_momenta->ndim() != 1 || upstream_momenta->shape(0) != judged.shape(0))) {
    // Error text that callers match on: part of the interface.
    throw py::value_error("upstream_momenta must be an array of shape (events,)");
  }
  // The argument types ask for C-contiguous arrays of the exact element type, converting others
  // first. That is what allows the raw pointers below to be walked row by row, even when the
  // caller passed a transposed view or an integer array.
  const auto rows = static_cast<std::size_t>(judged.shape(0));
  // Fresh arrays of the same shape as the input; MarkMeasured fills them in place through the
  // mutable pointers.
  py::array_t<bool> measured({judged.shape(0), judged.shape(1)});
  py::array_t<float> mom_loss(judged.shape(0));
  const TableCells cells{names, rows, names.size(),
                         reinterpret_cast<const std::uint8_t*>(judged.data()),
                         reinterpret_cast<const std::uint8_t*>(passed.data()), values.data()};
  // A null pointer is how the absence of momenta is told, on which the "TKU_mom_cut" column takes
  // their place.
  MarkMeasured(cells, upstream_momenta ? upstream_momenta->data() : nullptr, reinterpret_cast<std::uint8_t*>(measured.mutable_data()),
               mom_loss.mutable_data());
  return py::make_tuple(measured, mom_loss);
}

/// The cut table of the spill document `text`, with `known` the names met before (its
/// columns come first, in that order), and with each name's first description when
/// `descriptions` is set. ValueError with the core library's text when `text` is no
/// spill document.
py::dict TextTable(const std::string& text, const std::vector<std::string>& known,
                   bool descriptions) {
  CutNames names;
  // Seeding gives the known names the first columns. With `known` a, b and a spill whose records
  // are named b, c, the names become a, b, c: the table has width 3, c gets column 2, and column 0
  // stays unjudged. A name repeated in `known` takes one column, since Column appends only what is
  // new.
  for (const std::string& name : known) names.Column(name);
  SpillTable table;
  std::vector<std::pair<std::string, std::string>> described;
  // An optional rather than a string, so that a failure whose message happens to be empty still
  // counts as one.
  std::optional<std::string> failure;
  {
    // Reading and tabulating use C++ objects alone, so other Python threads may run meanwhile. The
    // spill is declared inside the block and is freed there as well, before the lock is taken
    // back.
    py::gil_scoped_release unlocked;
    try {
      const std::unique_ptr<VORN::Data> data(VORN::DataFromJsonText(text));
      table.Read(*data, names);
      if (descriptions) described = CutDescriptions(*data);
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }
  if (failure) throw py::value_error(*failure);
  py::dict out = TableDict(table, names);
  if (descriptions) {
    py::dict texts;
    // Covers the names of this spill's records; a name that came only from `known` gets no entry,
    // so a caller must not expect a description for every column.
    for (const auto& [name, description] : described) texts[py::str(name)] = description;
    out["descriptions"] = texts;
  }
  return out;
}

/// What the module's cut sets take when a section of the datacards is absent, as the
/// datacards document would give it, with the physical constants the cuts use.
py::dict ModuleDefaults() {
  // Builds new dicts at each call, so a caller may change what it gets. The sections nest as in
  // the datacards, for example recon_cuts, TOF_cuts, dt_min, and the values come from the cut
  // classes themselves, so no second copy of the defaults needs keeping in step.
  py::dict tof;
  tof["dt_min"] = VORN::ReconTOFCuts::kDefaultMin;
  tof["dt_max"] = VORN::ReconTOFCuts::kDefaultMax;
  py::dict tracker;
  for (const auto& [key, value] : VORN::ReconTrackerCuts::DefaultThresholds()) {
    tracker[py::str(key)] = value;
  }
  py::dict misc;
  misc["good_particle"] = VORN::ReconMiscCuts::DefaultGoodParticle();
  py::dict sections;
  sections["TOF_cuts"] = tof;
  sections["Tracker_cuts"] = tracker;
  sections["Misc_cuts"] = misc;
  py::dict out;
  out["recon_cuts"] = sections;
  out["muon_mass"] = VORN::ReconTrackerCuts::kMuonMass;
  out["light_flight_time"] = VORN::ReconTrackerCuts::kLightFlightTime;
  return out;
}

/// The spills of a ROOT file's spills tree for Python readers that need no ROOT
/// objects: each readable entry as the core library's JSON text, or as its cut table
/// with the names kept from spill to spill. Unreadable entries are skipped.
class RootSpills {
 public:
  // Opens the whole range of entries. A file that cannot serve is reported here, at construction,
  // rather than at the first read.
  explicit RootSpills(const std::string& path) {
    try {
      _source = std::make_unique<RootSpillSource>(path, 0, InputFile::kToTheEnd);
    } catch (const OpenError& error) {
      throw py::value_error(error.what());
    }
  }

  // Python objects, None included, are made only once the lock is held again.
  py::object NextText() {
    std::string text;
    // The end is told by a flag of its own, not by an empty text, because None may be created only
    // after the unlocked block has closed.
    bool read = false;
    {
      py::gil_scoped_release unlocked;
      const std::unique_ptr<VORN::Data> data = Next();
      if (data) {
        text = VORN::DataToJsonText(*data);
        read = true;
      }
    }
    if (!read) return py::none();
    return py::str(text);
  }

  // The names gather over the life of the object, so later tables can be wider: if the first spill
  // has cuts a and b and the second adds c, the dicts have 2 and then 3 columns. A column keeps
  // its meaning throughout, as names are only appended.
  py::object NextTable() {
    SpillTable table;
    bool read = false;
    {
      py::gil_scoped_release unlocked;
      const std::unique_ptr<VORN::Data> data = Next();
      if (data) {
        table.Read(*data, _names);
        read = true;
      }
    }
    if (!read) return py::none();
    return TableDict(table, _names);
  }

  // Also lets further reads end quietly: with no source, Next returns null and the callers give
  // None. Closing twice does no harm.
  void Close() { _source.reset(); }

 private:
  // Runs without the interpreter lock, so it must not touch Python objects. Null means the end or
  // a closed file; an unreadable entry is never reported as such, the `continue` going round the
  // loop to the entry after it.
  std::unique_ptr<VORN::Data> Next() {
    if (!_source) return nullptr;
    std::unique_ptr<VORN::Data> data;
    std::size_t bytes = 0;
    for (;;) {
      switch (_source->Next(data, bytes)) {
        case RootSpillSource::kSpill: return data;
        case RootSpillSource::kUnreadable: continue;
        case RootSpillSource::kEnd: return nullptr;
      }
    }
  }

  std::unique_ptr<RootSpillSource> _source;
  CutNames _names;
};

/// Writes spill documents given as JSON text, as the run writes its spills: a line
/// each to a JSON-lines file (gzip when asked), or the spills tree of a ROOT file,
/// with the flat tree for `cut_names` when they are given (filled from the records of
/// the spills that count, as the run fills it) and without it otherwise.
class SpillTextWriter {
 public:
  // Creates exactly one of the two writers, and Write and Close tell the format by which pointer
  // is set. The arguments are C++ copies made by pybind11 before the call, so the lock can be
  // given up at once.
  SpillTextWriter(const std::string& path, const std::string& display, bool root,
                  bool compress, bool durable,
                  const std::optional<std::vector<std::string>>& cut_names, int compression) {
    py::gil_scoped_release unlocked;
    if (root) {
      // Being given is what counts, not being non-empty: an empty list of names still asks for the
      // flat tree, whereas None leaves it out.
      _cut_tree = cut_names.has_value();
      _root = std::make_unique<RootOutput>(
          path, display, cut_names.value_or(std::vector<std::string>()), compression,
          cut_names ? RootOutput::CutTree::kWritten : RootOutput::CutTree::kLeftOut);
    } else {
      _lines = std::make_unique<JsonLinesOutput>(path, display, compress, durable);
    }
  }

  // A refusal is carried out of the unlocked block as text and raised as ValueError at the end,
  // both for a text that is no spill and for a closed writer. In either case nothing has been
  // written, and after an unreadable text the writer can go on with the next one.
  void Write(const std::string& text) {
    std::optional<std::string> refusal;
    {
      py::gil_scoped_release unlocked;
      if (_lines) {
        // The text is not parsed here: it becomes the line as it stands, so a line end inside it
        // would split the document in two.
        _lines->Write(text + "\n");
      } else if (_root) {
        std::unique_ptr<VORN::Data> data;
        try {
          data.reset(VORN::DataFromJsonText(text));
        } catch (const std::exception& error) {
          refusal = error.what();
        }
        if (data && _cut_tree) {
          SpillTable table;
          table.Read(*data, _names);
          // A spill that was not selected or that holds errors goes into the spills tree all the
          // same; the null pointer tells the output that it has no rows for the flat tree. The
          // table is read even then, because that is how Counted is known, and its names join
          // `_names`.
          _root->Write(*data, table.Counted() ? &table : nullptr, _names);
        } else if (data) {
          _root->Write(*data, nullptr, _names);
        }
      } else {
        // Error text that callers match on: part of the interface.
        refusal = "the writer is closed";
      }
    }
    if (refusal) throw py::value_error(*refusal);
  }

  // The writer is dropped only after its Close succeeded. When Close throws, the pointer stays
  // set, and the caller still has to call discard to let the file go.
  void Close() {
    py::gil_scoped_release unlocked;
    if (_lines) _lines->Close();
    if (_root) _root->Close();
    Discard();
  }

  // Drops whichever writer exists without calling its Close. Afterwards Write refuses, while Close
  // and a second Discard find nothing to do.
  void Discard() {
    _lines.reset();
    _root.reset();
  }

 private:
  // At most one of the two is set: one from construction until the writer is closed or discarded,
  // none after that.
  std::unique_ptr<JsonLinesOutput> _lines;
  std::unique_ptr<RootOutput> _root;
  bool _cut_tree = false;
  CutNames _names;
};

}  // namespace

PYBIND11_MODULE(_engine, module) {
  module.doc() = "The native selection run of reconcuts: spills in, cut flow out.";
  module.attr("TO_THE_END") = py::int_(InputFile::kToTheEnd);
  module.attr("NO_LIMIT") = py::int_(LineSource::kNoLimit);
  // pybind11 asks the translators registered last first. An exception that neither handler matches
  // leaves this function again from the rethrow, and pybind11 then tries its next translator, so
  // ValueError and the other standard mappings keep working.
  py::register_exception_translator([](std::exception_ptr pointer) {
    try {
      if (pointer) std::rethrow_exception(pointer);
    } catch (const WriteError& error) {
      PyErr_SetString(PyExc_OSError, error.what());
    } catch (const RunFailure& error) {
      PyErr_SetString(PyExc_OSError, error.what());
    }
  });
  BindRunTypes(module);
  module.def("run", &RunSelection, py::arg("options"), py::arg("poll"),
             py::arg("tables") = py::none(),
             "Runs the selection as `options` say and returns its RunResult. "
             "poll(spills, events, input, fraction, problems) -> "
             "bool hears of progress and problems and may stop the run. tables(names, "
             "judged, passed, values, measured, mom_loss), when given, hears the cut tables "
             "of the counted spills in blocks, arrays of shape (events, len(names)) and, for "
             "mom_loss, (events,). ValueError when the module refuses the datacards; "
             "OSError when the output cannot be written or a thread cannot be started.");
  py::class_<RootSpills>(module, "RootSpills",
                         "The spills of a ROOT file's spills tree, read without PyROOT.")
      .def(py::init<const std::string&>(), py::arg("path"),
           "Opens `path`; ValueError saying why when it has no spills tree of VORN::Data.")
      .def("next_text", &RootSpills::NextText,
           "The next readable spill as the core library's JSON text, None at the end.")
      .def("next_table", &RootSpills::NextTable,
           "The next readable spill's cut table (as spill_table gives it), "
           "None at the end.")
      .def("close", &RootSpills::Close, "Closes the file.");
  module.def(
      "add_root_objects",
      [](const std::string& path, const std::string& display,
         const std::vector<std::pair<std::string, std::string>>& strings,
         const std::optional<std::vector<HistogramTuple>>& histograms,
         const std::string& bookkeeping, const std::string& directory,
         const std::string& directory_title, const std::string& bookkeeping_name) {
        RunObjects objects;
        objects.strings = strings;
        // None and an empty list differ: an empty list still sets this flag, with no histograms to
        // go with it, while None leaves it unset.
        objects.with_histograms = histograms.has_value();
        objects.directory = directory;
        objects.directory_title = directory_title;
        objects.bookkeeping = bookkeeping;
        objects.bookkeeping_name = bookkeeping_name;
        if (histograms) {
          for (const auto& [name, title, bins, low, high, contents] : *histograms) {
            // The braces fill the members in the order of the tuple. `bins` does not count
            // underflow and overflow, as is ROOT's custom, whereas `contents` includes them: 10
            // bins come with 12 values.
            objects.histograms.push_back(HistogramObject{name, title, bins, low, high, contents});
          }
        }
        // Given up only now, when the arguments have been gathered into plain C++ objects; from
        // here on the work is file access.
        py::gil_scoped_release unlocked;
        AddRunObjects(path, display, objects);
      },
      py::arg("path"), py::arg("display"), py::arg("strings"), py::arg("histograms"),
      py::arg("bookkeeping"), py::arg("directory"), py::arg("directory_title"),
      py::arg("bookkeeping_name"),
      "Adds to the closed ROOT file `path` a TObjString per (name, text) of `strings` "
      "and, unless `histograms` is None, a directory of TH1Ds (name, title, bins, low, "
      "high, contents with the flow bins) with the TObjString `bookkeeping`. OSError, "
      "naming `display`, when the file cannot be written.");
  module.def(
      "merge_root_parts",
      [](const std::vector<std::string>& parts, const std::string& path,
         const std::string& display) {
        py::gil_scoped_release unlocked;
        MergeRootParts(parts, path, display);
      },
      py::arg("parts"), py::arg("path"), py::arg("display"),
      "Merges the ROOT files `parts` into `path` in order, copying their baskets; "
      "OSError, naming `display`, when that fails.");
  module.def(
      "root_spill_entries",
      [](const std::string& path) {
        // The try encloses the release of the lock, so by the time the handler runs, unwinding has
        // already taken the lock back. The source is a temporary, closed at the end of the return
        // statement.
        try {
          py::gil_scoped_release unlocked;
          return RootSpillSource(path, 0, InputFile::kToTheEnd).Entries();
        } catch (const OpenError& error) {
          throw py::value_error(error.what());
        }
      },
      py::arg("path"),
      "The number of spills in the ROOT file `path` (entries of its tree 'spills' of "
      "VORN::Data); ValueError saying why when it has no such tree.");
  module.def("spill_table", &TextTable, py::arg("text"), py::arg("names"),
             py::arg("descriptions") = false,
             "The cut table of the spill document `text` as a dict of its numbers and "
             "NumPy arrays (one row per event holding cut results), its columns first "
             "`names` in order, then the names new to it; with `descriptions`, also the "
             "dict 'descriptions' of each name's first description. ValueError with the "
             "reader's message for a text that is no spill document.");
  module.def(
      "set_log_level", [](int level) { VORN::Squeak::setVerboseLevel(level); }, py::arg("level"),
      "Lets the module's log messages (the core library's logger) of `level` and above "
      "through, from 0 (debug) to 4 (fatal); 5 lets none through.");
  module.def("log_level", &VORN::Squeak::getVerboseLevel,
             "The level from which the module's log messages are let through.");
  // Python takes these names from the C++ constants, so that its readers and the native writers
  // cannot drift apart.
  module.attr("CUT_TREE") = py::str(kCutTree);
  module.attr("CUT_TREE_TITLE") = py::str(kCutTreeTitle);
  module.attr("TIME_DIFFERENCE_BRANCH") = py::str(kTimeDifferenceBranch);
  module.attr("TKU_MOMENTA_BRANCH") = py::str(kTKUMomentaBranch);
  module.attr("TKD_MOMENTA_BRANCH") = py::str(kTKDMomentaBranch);
  module.attr("ROOT_COMPRESSION") = py::int_(kRootCompression);
  module.def("cut_tree_branches", &CutTreeLayout, py::arg("cut_names"),
             "The branches of the flat tree cut_results for `cut_names`, in order, as "
             "(name, leaf type, title, kind, cut index) tuples; kind is 'run_number', "
             "'spill_number', 'event_number' (cut index -1), 'judged', 'passed', 'value', "
             "'measured', 'mom_loss', 'time_difference', 'TKU_momenta' or 'TKD_momenta'. "
             "ValueError when two names give one branch name.");
  // The mapping is not one to one: a-b and a_b both give a_b, and this function does not notice.
  // The clash shows when both names are passed to cut_tree_branches together.
  module.def("branch_prefix", &BranchPrefix, py::arg("cut_name"),
             "The branch-name prefix of a cut in the flat tree: its name with characters "
             "other than ASCII letters, digits and underscores replaced by underscores.");
  {
    py::dict suffixes;
    // Just the four kinds that stand for a cell of the cut table, cut by cut. The kinds left out
    // appear in the layout with their full branch names.
    for (const CutBranchKind kind : {CutBranchKind::kJudged, CutBranchKind::kPassed,
                                     CutBranchKind::kValue, CutBranchKind::kMeasured}) {
      suffixes[KindName(kind)] = CutBranchSuffix(kind);
    }
    module.attr("CUT_BRANCH_SUFFIXES") = suffixes;
  }
  module.def("measured", &Measured, py::arg("names"), py::arg("judged"), py::arg("passed"),
             py::arg("values"), py::arg("upstream_momenta") = py::none(),
             "Which values of a cut table were measured, and the momentum loss in MeV/c of "
             "each event (0 where not measured), as (measured, mom_loss): the rules of the "
             "flat tree's <cut>_measured branches, with upstream_momenta (events,) the "
             "momentum the tracker cuts took from the tracks, as the tables of the run "
             "have it; without them, the TKU_mom_cut value stands in for it (the two "
             "differ only where tracker 0 has several points).");
  module.def("module_cut_names", &ModuleCutNames,
             "The names of the records that the module appends to each event it judges, "
             "in its order, as a born module writes them.");
  module.def("module_defaults", &ModuleDefaults,
             "The module's defaults as a dict: 'recon_cuts' with each section as it is "
             "read when absent (numbers as the module holds them, float32 widened), "
             "'muon_mass' in MeV/c^2 and 'light_flight_time', TOF0 to TOF1 in ns.");
  module.def(
      "judge_line",
      [](const py::bytes& line) -> py::tuple {
        // A view into the bytes object, not a copy. It stays valid while the lock is given up,
        // because bytes objects cannot change and the caller's argument keeps this one alive for
        // the length of the call.
        const std::string_view bytes(line);
        LineJudgement judged;
        {
          py::gil_scoped_release unlocked;
          judged = JudgeLine(bytes);
        }
        // The two kinds without a document return at once, with an empty list so that the tuple
        // has three members in every case; a document leaves the switch for the longer return
        // below.
        switch (judged.kind) {
          case LineJudgement::kBlank: return py::make_tuple("blank", "", py::list());
          case LineJudgement::kProblem:
            return py::make_tuple("problem", judged.problem, py::list());
          case LineJudgement::kDocument: break;
        }
        // The judgement holds offsets into the line instead of a copy. For a line of two spaces,
        // {} and one space, begin is 2 and end is 4, which gives the text {}. Making the str
        // decodes those bytes as UTF-8.
        return py::make_tuple(
            "document", py::str(std::string(bytes.substr(judged.begin, judged.end - judged.begin))),
            py::cast(judged.prior_errors));
      },
      py::arg("line"),
      "What the run makes of the JSON-lines line `line` (bytes, without its line end) "
      "when the core library does not read it as a spill, as (kind, text, prior_errors): "
      "('blank', '', []) for white space only; ('problem', why, []) for a line that is "
      "no JSON object, worded as the run reports it; ('document', the object's text "
      "without the white space around it, the module's errors it holds) for a JSON "
      "object, which the run hands to the module as text.");
  module.def(
      "is_spill_text",
      [](const std::string& text) {
        try {
          // The spill is read in full and freed at once; the answer lies only in whether the
          // reader throws. The unique_ptr is there to take over the pointer that the reader
          // returns.
          std::unique_ptr<VORN::Data>(VORN::DataFromJsonText(text));
          return true;
        } catch (const std::exception&) {
          return false;
        }
      },
      py::arg("text"), "Whether the core library reads `text` as a spill document.");
  module.def(
      "spill_document_text",
      [](const std::string& text) -> py::object {
        std::string written;
        {
          py::gil_scoped_release unlocked;
          try {
            const std::unique_ptr<VORN::Data> data(VORN::DataFromJsonText(text));
            written = VORN::DataToJsonText(*data);
          } catch (const std::exception&) {
            // An empty string stands for "no spill", which cannot be confused with a result, since
            // a JSON document is never empty. Python's None has to wait until the lock is held
            // again.
            written.clear();
          }
        }
        if (written.empty()) return py::none();
        return py::str(written);
      },
      py::arg("text"),
      "The spill document in `text` as the core library reads and writes it back (the "
      "text a ROOT proxy of it would give), or None when it reads no spill there.");
  module.attr("SPILL_TREE") = py::str(kSpillTree);
  module.attr("SPILL_BRANCH") = py::str(kSpillBranch);
  // The constructor arguments keep the order of the C++ constructor, where three bools follow each
  // other; the keyword names are what protects a caller from swapping them.
  py::class_<SpillTextWriter>(module, "SpillTextWriter",
                              "Writes spill documents given as JSON text with the run's "
                              "own writers of JSON-lines and ROOT files.")
      .def(py::init<const std::string&, const std::string&, bool, bool, bool,
                    const std::optional<std::vector<std::string>>&, int>(),
           py::arg("path"), py::arg("display"), py::arg("root"), py::arg("compress"),
           py::arg("durable"), py::arg("cut_names") = py::none(),
           py::arg("compression") = kRootCompression,
           "Creates (empties) `path`: a ROOT file when `root` (compressed with ROOT's "
           "`compression` setting; the flat tree cut_results for `cut_names`, filled "
           "from the records of the spills that count, none without them), else a JSON-lines file, gzip when `compress`; `durable`: the "
           "caller flushes it to the disk once complete, so the bytes go to the disk as "
           "it grows. `display` is the name errors give. OSError when it cannot be "
           "created.")
      .def("write", &SpillTextWriter::Write, py::arg("text"),
           "Writes the spill document `text` (JSON without line ends): a line of a "
           "JSON-lines file as it is, an entry of a ROOT file's spills tree as the core "
           "library reads it (ValueError with its message when it reads no spill). "
           "OSError when the disk refuses it.")
      .def("close", &SpillTextWriter::Close,
           "Completes the file and closes it; OSError when that fails.")
      .def("discard", &SpillTextWriter::Discard,
           "Lets the file go unfinished; the caller removes it.");
}
