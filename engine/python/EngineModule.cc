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
  PythonHooks(py::object poll, py::object tables)
      : _poll(std::move(poll)), _tables(std::move(tables)) {}

  bool Poll(const RunProgress& progress, std::vector<Problem>& problems) override {
    py::gil_scoped_acquire lock;
    if (_error) return false;
    try {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      py::list delivered;
      for (Problem& problem : problems) {
        delivered.append(py::make_tuple(problem.kind == Problem::kInput ? "input" : "spill",
                                        problem.location, problem.message));
      }
      const bool go_on = _poll(progress.spills_read, progress.events, progress.input,
                               progress.fraction, delivered).cast<bool>();
      return go_on;
    } catch (py::error_already_set& error) {
      _error = std::make_unique<py::error_already_set>(std::move(error));
      return false;
    }
  }

  void Tables(const CutNames& names, const TableBlock& block) override {
    py::gil_scoped_acquire lock;
    if (_error || _tables.is_none()) return;
    try {
      const std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(block.rows),
                                              static_cast<py::ssize_t>(block.width)};
      const std::vector<std::string> columns(
          names.Names().begin(), names.Names().begin() + static_cast<long>(block.width));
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
    if (_error) {
      py::error_already_set error = std::move(*_error);
      _error.reset();
      throw error;
    }
  }

 private:
  py::object _poll;
  py::object _tables;
  std::unique_ptr<py::error_already_set> _error;
};

py::dict ResultDict(const RunResult& result) {
  py::dict out;
  out["inputs_started"] = result.inputs_started;
  out["spills_read"] = result.spills_read;
  out["spills_selected"] = result.spills_selected;
  out["spills_counted"] = result.spills_counted;
  out["events"] = result.events;
  out["malformed_records"] = result.malformed_records;
  out["error_spills"] = result.error_spills;
  out["spills_written"] = result.spills_written;
  out["events_cleared"] = result.events_cleared;
  out["events_with_kept_cuts"] = result.events_with_kept_cuts;
  out["spills_with_unheld_members"] = result.spills_with_unheld_members;
  out["unheld_members"] = result.unheld_members;
  out["stopped_strict"] = result.stopped_strict;
  out["stopped"] = result.stopped;
  out["names"] = result.names.Names();
  py::dict flow;
  flow["events"] = result.flow.events;
  flow["names"] = std::vector<std::string>(
      result.names.Names().begin(),
      result.names.Names().begin() + static_cast<long>(result.flow.counted_names));
  flow["judged"] = result.flow.judged;
  flow["passed"] = result.flow.passed;
  flow["cumulative"] = result.flow.cumulative;
  flow["n_minus_1"] = result.flow.n_minus_1;
  out["flow"] = flow;
  return out;
}

using HistogramTuple =
    std::tuple<std::string, std::string, int, double, double, std::vector<double>>;
using InputTuple =
    std::tuple<std::string, std::string, bool, std::uint64_t, std::uint64_t, std::string>;

py::dict RunSelection(const std::vector<InputTuple>& inputs,
                      const std::string& datacards, const std::vector<std::string>& good_particle,
                      const std::string& output,
                      const std::string& output_name, bool compress_output, bool strict,
                      int threads, py::object poll,
                      const std::vector<std::string>& earlier_cut_names, bool keep_earlier_cuts,
                      int poll_interval_ms, bool durable_output, py::object tables,
                      const std::optional<std::vector<std::string>>& root_cut_names,
                      std::uint64_t max_line_size, int root_compression) {
  RunOptions options;
  for (const auto& [path, location, root, first, stop, refusal] : inputs) {
    InputFile input{path, location};
    input.root = root;
    input.refusal = refusal;
    (root ? input.first_entry : input.first_byte) = first;
    (root ? input.stop_entry : input.stop_byte) = stop;
    options.inputs.push_back(std::move(input));
  }
  options.datacards = datacards;
  options.good_particle = good_particle;
  options.output = output;
  options.output_name = output_name;
  options.compress_output = compress_output;
  options.durable_output = durable_output;
  options.strict = strict;
  options.threads = threads;
  options.poll_interval_ms = poll_interval_ms;
  options.max_line_size = max_line_size;
  options.earlier_cut_names = earlier_cut_names;
  options.keep_earlier_cuts = keep_earlier_cuts;
  options.gather_tables = !tables.is_none();
  options.root_output = root_cut_names.has_value();
  if (root_cut_names) options.root_cut_names = *root_cut_names;
  options.root_compression = root_compression;

  PythonHooks hooks(std::move(poll), std::move(tables));
  RunResult result;
  std::string refusal;
  {
    py::gil_scoped_release unlocked;
    // Birth is part of the run; a refusal of the datacards leaves as ValueError with
    // the module's message, as the module's own birth() raises it.
    std::unique_ptr<NativeRun> run;
    try {
      run = std::make_unique<NativeRun>(std::move(options));
    } catch (const std::invalid_argument&) {
      throw;
    } catch (const std::exception& error) {
      refusal = error.what();
    }
    if (run) result = run->Run(hooks);
  }
  if (!refusal.empty()) throw py::value_error(refusal);
  hooks.RaiseIfFailed();
  return ResultDict(result);
}

/// A spill's cut table as a dict of its numbers and NumPy arrays.
py::dict TableDict(const SpillTable& table, const CutNames& names) {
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
  out["judged"] = py::array_t<bool>(shape, reinterpret_cast<const bool*>(table.judged.data()));
  out["passed"] = py::array_t<bool>(shape, reinterpret_cast<const bool*>(table.passed.data()));
  out["values"] = py::array_t<float>(shape, table.values.data());
  out["measured"] =
      py::array_t<bool>(shape, reinterpret_cast<const bool*>(table.measured.data()));
  out["mom_loss"] = py::array_t<float>(static_cast<py::ssize_t>(rows), table.mom_loss.data());
  out["time_differences"] =
      py::array_t<double>(static_cast<py::ssize_t>(rows), table.time_differences.data());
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
    const bool of_cut = branch.kind != CutBranchKind::kRunNumber &&
                        branch.kind != CutBranchKind::kSpillNumber &&
                        branch.kind != CutBranchKind::kEventNumber;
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
  if (upstream_momenta &&
      (upstream_momenta->ndim() != 1 || upstream_momenta->shape(0) != judged.shape(0))) {
    // Error text that callers match on: part of the interface.
    throw py::value_error("upstream_momenta must be an array of shape (events,)");
  }
  const auto rows = static_cast<std::size_t>(judged.shape(0));
  py::array_t<bool> measured({judged.shape(0), judged.shape(1)});
  py::array_t<float> mom_loss(judged.shape(0));
  const TableCells cells{names, rows, names.size(),
                         reinterpret_cast<const std::uint8_t*>(judged.data()),
                         reinterpret_cast<const std::uint8_t*>(passed.data()), values.data()};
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
  for (const std::string& name : known) names.Column(name);
  SpillTable table;
  std::vector<std::pair<std::string, std::string>> described;
  std::optional<std::string> failure;
  {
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
    for (const auto& [name, description] : described) texts[py::str(name)] = description;
    out["descriptions"] = texts;
  }
  return out;
}

/// What the module's cut sets take when a section of the datacards is absent, as the
/// datacards document would give it, with the physical constants the cuts use.
py::dict ModuleDefaults() {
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

/// The cut table of processed spills held by VORN::Data objects that Python reaches
/// through ROOT, read at their address with the names kept from spill to spill.
class SpillTableReader {
 public:
  py::dict Read(std::uintptr_t address) {
    // Error text that callers match on: part of the interface.
    if (address == 0) throw py::value_error("a null VORN::Data");
    const auto& data = *reinterpret_cast<const VORN::Data*>(address);
    SpillTable table;
    {
      py::gil_scoped_release unlocked;
      table.Read(data, _names);
    }
    return TableDict(table, _names);
  }

 private:
  CutNames _names;
};

/// The spills of a ROOT file's spills tree for Python readers that need no ROOT
/// objects: each readable entry as the core library's JSON text, or as its cut table
/// with the names kept from spill to spill. Unreadable entries are skipped.
class RootSpills {
 public:
  explicit RootSpills(const std::string& path) {
    try {
      _source = std::make_unique<RootSpillSource>(path, 0, InputFile::kToTheEnd);
    } catch (const OpenError& error) {
      throw py::value_error(error.what());
    }
  }

  py::object NextText() {
    std::string text;
    {
      py::gil_scoped_release unlocked;
      const std::unique_ptr<VORN::Data> data = Next();
      if (!data) return py::none();
      text = VORN::DataToJsonText(*data);
    }
    return py::str(text);
  }

  py::object NextTable() {
    SpillTable table;
    {
      py::gil_scoped_release unlocked;
      const std::unique_ptr<VORN::Data> data = Next();
      if (!data) return py::none();
      table.Read(*data, _names);
    }
    return TableDict(table, _names);
  }

  void Close() { _source.reset(); }

 private:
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

}  // namespace

PYBIND11_MODULE(_engine, module) {
  module.doc() = "The native selection run of reconcuts: spills in, cut flow out.";
  module.attr("TO_THE_END") = py::int_(InputFile::kToTheEnd);
  module.attr("NO_LIMIT") = py::int_(LineSource::kNoLimit);
  py::register_exception_translator([](std::exception_ptr pointer) {
    try {
      if (pointer) std::rethrow_exception(pointer);
    } catch (const WriteError& error) {
      PyErr_SetString(PyExc_OSError, error.what());
    } catch (const RunFailure& error) {
      PyErr_SetString(PyExc_OSError, error.what());
    }
  });
  module.def("run", &RunSelection, py::arg("inputs"), py::arg("datacards"),
             py::arg("good_particle"), py::arg("output"),
             py::arg("output_name"), py::arg("compress_output"), py::arg("strict"),
             py::arg("threads"), py::arg("poll"),
             py::arg("earlier_cut_names") = std::vector<std::string>(),
             py::arg("keep_earlier_cuts") = false, py::arg("poll_interval_ms") = 50,
             py::arg("durable_output") = false, py::arg("tables") = py::none(),
             py::arg("root_cut_names") = py::none(),
             py::arg("max_line_size") = LineSource::kNoLimit,
             py::arg("root_compression") = kRootCompression,
             "Runs the selection over inputs (path, location, is_root, first, stop, refusal: "
             "the bytes of a plain JSON-lines file or the entries of a ROOT file to read, 0 "
             "and 2**64-1 for all; a refusal not empty is reported as the input's problem) "
             "and returns the counts as a dict. With root_cut_names, the "
             "output is a ROOT file whose flat tree cut_results has those columns, compressed with "
             "ROOT's setting root_compression (100 x algorithm + level). A line the core library "
             "cannot read is judged as judge_line judges it. poll(spills, events, input, "
             "fraction, problems) -> bool hears of progress and problems and may stop the run. "
             "durable_output: the caller flushes the output to the disk once it is written, "
             "so the run hands it to the disk as it grows. tables(names, judged, passed, "
             "values, measured, mom_loss), when given, hears the cut tables of the counted "
             "spills in blocks, arrays of shape (events, len(names)) and, for mom_loss, "
             "(events,). A line longer than max_line_size bytes (default: no limit) is "
             "reported as its input's problem, unread. OSError when the output cannot be "
             "written or a thread cannot be started.");
  py::class_<SpillTableReader>(module, "SpillTableReader",
                               "Reads the cut tables of processed VORN::Data spills.")
      .def(py::init<>())
      .def("read", &SpillTableReader::Read, py::arg("address"),
           "The cut table of the VORN::Data at `address` (ROOT.addressof of a proxy): "
           "one row per event holding cut results, one column per name met so far.");
  py::class_<RootSpills>(module, "RootSpills",
                         "The spills of a ROOT file's spills tree, read without PyROOT.")
      .def(py::init<const std::string&>(), py::arg("path"),
           "Opens `path`; ValueError saying why when it has no spills tree of VORN::Data.")
      .def("next_text", &RootSpills::NextText,
           "The next readable spill as the core library's JSON text, None at the end.")
      .def("next_table", &RootSpills::NextTable,
           "The next readable spill's cut table (as SpillTableReader.read gives it), "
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
        objects.with_histograms = histograms.has_value();
        objects.directory = directory;
        objects.directory_title = directory_title;
        objects.bookkeeping = bookkeeping;
        objects.bookkeeping_name = bookkeeping_name;
        if (histograms) {
          for (const auto& [name, title, bins, low, high, contents] : *histograms) {
            objects.histograms.push_back(HistogramObject{name, title, bins, low, high, contents});
          }
        }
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
             "The cut table (as SpillTableReader.read gives it) of the spill document "
             "`text`, its columns first `names` in order, then the names new to it; with "
             "`descriptions`, also the dict 'descriptions' of each name's first "
             "description. ValueError with the reader's message for a text that is no "
             "spill document.");
  module.def(
      "set_log_level", [](int level) { VORN::Squeak::setVerboseLevel(level); }, py::arg("level"),
      "Lets the module's log messages (the core library's logger) of `level` and above "
      "through, from 0 (debug) to 4 (fatal); 5 lets none through.");
  module.def("log_level", &VORN::Squeak::getVerboseLevel,
             "The level from which the module's log messages are let through.");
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
  module.def("branch_prefix", &BranchPrefix, py::arg("cut_name"),
             "The branch-name prefix of a cut in the flat tree: its name with characters "
             "other than ASCII letters, digits and underscores replaced by underscores.");
  {
    py::dict suffixes;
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
      "unheld_members",
      [](const std::string& text) -> py::object {
        VORN::UnheldMembers unheld;
        {
          py::gil_scoped_release unlocked;
          VORN::TextReading reading;
          reading.unheld = &unheld;
          try {
            std::unique_ptr<VORN::Data>(VORN::DataFromJsonText(text, reading));
          } catch (const std::exception&) {
            unheld = VORN::UnheldMembers();
          }
        }
        return py::make_tuple(unheld.count, unheld.paths);
      },
      py::arg("text"),
      "(count, first paths) of the members of the spill document `text` that the event "
      "model does not hold, as a ROOT output of the native run counts them; (0, []) "
      "for a text that is no spill document.");
  module.def(
      "judge_line",
      [](const py::bytes& line) -> py::tuple {
        const std::string_view bytes(line);
        LineJudgement judged;
        {
          py::gil_scoped_release unlocked;
          judged = JudgeLine(bytes);
        }
        switch (judged.kind) {
          case LineJudgement::kBlank: return py::make_tuple("blank", "", py::list());
          case LineJudgement::kProblem:
            return py::make_tuple("problem", judged.problem, py::list());
          case LineJudgement::kDocument: break;
        }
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
            written.clear();
          }
        }
        if (written.empty()) return py::none();
        return py::str(written);
      },
      py::arg("text"),
      "The spill document in `text` as the core library reads and writes it back (the "
      "text a ROOT proxy of it would give), or None when it reads no spill there.");
}
