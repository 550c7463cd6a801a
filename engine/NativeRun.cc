#include "engine/NativeRun.hh"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <TROOT.h>

#include "core/DataStructure/detail/SpareCutRecords.hh"
#include "core/IO/SpillText.hh"
#include "core/Utils/Squeak.hh"
#include "engine/BatchFlow.hh"
#include "engine/BatchReader.hh"
#include "engine/JsonLinesOutput.hh"
#include "engine/ProblemText.hh"
#include "engine/RootOutput.hh"
#include "engine/SpillMapper.hh"
#include "engine/SpillWork.hh"

namespace VORN {
namespace engine {

namespace {

// A batch is this many lines or this much text, whichever comes first: small enough to
// keep every thread busy and memory low, large enough that handing it over costs little.
constexpr std::size_t kBatchLines = 64;
constexpr std::size_t kBatchBytes = 1 << 20;
// Rows handed to RunHooks::Tables at a time: enough that a call's cost is spread over
// many events, few enough that a block stays small.
constexpr std::size_t kTableBlockRows = 4096;

// The parts of a ROOT output of one tree that the writer has copied into the file, for
// filling again: a part costs ROOT's making of a file and a tree.
class RootParts {
 public:
  RootParts(const RootOutput& output, RootOutputPart::Tree tree) : _output(output), _tree(tree) {}

  // An empty part: one given back, or a new one.
  std::unique_ptr<RootOutputPart> Take() {
    std::unique_ptr<RootOutputPart> part;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      if (!_free.empty()) {
        part = std::move(_free.back());
        _free.pop_back();
      }
    }
    if (!part) return std::make_unique<RootOutputPart>(_output, _tree);
    part->Clear();
    return part;
  }

  void Give(std::unique_ptr<RootOutputPart> part) {
    std::lock_guard<std::mutex> lock(_mutex);
    _free.push_back(std::move(part));
  }

 private:
  const RootOutput& _output;
  const RootOutputPart::Tree _tree;
  std::mutex _mutex;
  std::vector<std::unique_ptr<RootOutputPart>> _free;
};

// A spill that holds one record of every kind the spills tree streams, and every
// collection of them.
constexpr const char* kSpillOfEveryRecord =
    R"({"daq_data":{"trigger_count":1},"daq_event_type":"physics_event",)"
    R"("errors":{"source":["message"]},"recon_events":[null,{"cuts":[{"description":"d",)"
    R"("name":"n","passed":true,"value":1.0}],"event_number":0,"scifi_event":{)"
    R"("pr_tracks":[{"space_points":[{"x":0.0,"y":0.0,"z":0.0}],"tracker":0}],)"
    R"("tracks":[{"charge":1,"p_value":0.5,"points":[{"momentum":{"x":0.0,"y":0.0,"z":1.0},)"
    R"("plane":0,"position":{"x":0.0,"y":0.0,"z":0.0},"station":1,"tracker":0}],)"
    R"("tracker":0}]},"tof_event":{"tof0":[{"slab_x":0,"slab_y":0,"station":0,"time":1.0}],)"
    R"("tof1":[{"slab_x":0,"slab_y":0,"station":1,"time":2.0}],)"
    R"("tof2":[{"slab_x":0,"slab_y":0,"station":2,"time":3.0}]}}],)"
    R"("run_number":1,"spill_number":1})";

// ROOT builds what it needs to stream a class (its streamer information, the proxies
// of its collections) the first time it streams one, and that building is not safe on
// several threads at once. Streaming a spill of every record into a part on one thread,
// before the workers stream theirs at once, builds it all there.
void PrepareStreaming(RootParts& parts) {
  const std::unique_ptr<Data> spill(DataFromJsonText(kSpillOfEveryRecord));
  std::unique_ptr<RootOutputPart> part = parts.Take();
  part->Write(*spill);
  part->Seal();
  parts.Give(std::move(part));
}

}  // namespace

class NativeRun::Impl {
 public:
  explicit Impl(RunOptions options) : _options(std::move(options)) {
    if (_options.threads < 1) {
      throw std::invalid_argument("threads must be at least 1, not " +
                                  std::to_string(_options.threads));
    }
    _earlier.names = _options.earlier_cut_names;
    _earlier.keep = _options.keep_earlier_cuts;
    // The reader's thread reads ROOT files while the caller's writes one, and other
    // runs of the process (Dask partitions on a worker's threads) may use ROOT files
    // at the same time.
    const bool reads_root = std::any_of(_options.inputs.begin(), _options.inputs.end(),
                                        [](const InputFile& input) { return input.root; });
    if (reads_root || _options.root_output) ROOT::EnableThreadSafety();
    _mappers.push_back(std::make_unique<SpillMapper>(_options.datacards));
    // Every thread has a mapper of its own, born from the same datacards; only the
    // first says what it thinks of them.
    const int level = Squeak::getVerboseLevel();
    Squeak::setVerboseLevel(Squeak::fatal + 1);
    try {
      for (int i = 1; i < _options.threads; ++i) {
        _mappers.push_back(std::make_unique<SpillMapper>(_options.datacards));
      }
    } catch (...) {
      Squeak::setVerboseLevel(level);
      throw;
    }
    Squeak::setVerboseLevel(level);
  }

  RunResult Run(RunHooks& hooks);

 private:
  void Start();
  void RunHere(RunHooks& hooks);
  void RunThreaded(RunHooks& hooks);
  void Work(Batch& batch, const SpillMapper& mapper) const;
  // The writer's part of a batch for a ROOT output on several threads.
  void WriteParts(Batch& batch);
  // The in-order part of a batch: counts and problems; false once the run stops. The
  // spills of a stopped run are never kept: its output is dropped whole.
  bool Account(Batch& batch, RunHooks& hooks);
  void Account(SpillWork& work);
  void CountEarlier(const SpillWork& work) {
    (_earlier.keep ? _result.events_with_kept_cuts : _result.events_cleared) +=
        static_cast<std::int64_t>(work.earlier_events);
  }
  void AddProblem(Problem::Kind kind, const std::string& location, std::string message);
  void Poll(RunHooks& hooks, bool force);
  void Gather(const SpillTable& table, RunHooks& hooks);
  void HandOverTables(RunHooks& hooks);

  RunOptions _options;
  std::vector<std::unique_ptr<SpillMapper>> _mappers;
  RunResult _result;
  std::unique_ptr<CutFlowCounts> _flow;
  std::unique_ptr<JsonLinesOutput> _output;
  std::unique_ptr<RootOutput> _root_output;
  bool _members = false;  // the output is gzip compressed batch by batch, by the workers
  // A ROOT output on several threads is written in parts (see RunThreaded).
  bool _root_parts = false;
  std::unique_ptr<RootParts> _spill_parts;
  std::unique_ptr<RootParts> _cut_parts;
  std::unique_ptr<RootOutputPart> _cut_part;  // the rows the accounting is filling
  EarlierCutsRule _earlier;
  std::vector<Problem> _undelivered;
  RunProgress _progress;
  TableBlock _tables;
  std::chrono::steady_clock::time_point _last_poll;
  bool _stop = false;
};

void NativeRun::Impl::AddProblem(Problem::Kind kind, const std::string& location,
                                 std::string message) {
  if (kind == Problem::kInput) {
    ++_result.malformed_records;
  } else {
    ++_result.error_spills;
  }
  _undelivered.push_back(Problem{kind, location, std::move(message)});
  if (_options.strict) {
    _result.stopped_strict = true;
    _stop = true;
  }
}

void NativeRun::Impl::Work(Batch& batch, const SpillMapper& mapper) const {
  const bool write = static_cast<bool>(_output);
  if (write) batch.output.reserve(batch.bytes + batch.bytes / 2 + 4096);
  const WorkOutput output = write ? WorkOutput::kText
                            : _root_output ? WorkOutput::kData
                                           : WorkOutput::kNone;
  for (SpillWork& work : batch.works) {
    if (work.outcome != SpillWork::kToDo) continue;
    WorkOnRecord(work, mapper, output, _earlier, batch.output);
    std::string().swap(work.line);
    if (_root_parts && work.outcome == SpillWork::kSpill) {
      if (!batch.spill_part) batch.spill_part = _spill_parts->Take();
      batch.spill_part->Write(*work.data);
      work.data.reset();
    }
  }
  if (batch.spill_part) batch.spill_part->Seal();
  if (_members && !batch.output.empty()) batch.output = GzipMember(batch.output);
}

void NativeRun::Impl::WriteParts(Batch& batch) {
  if (batch.spill_part) {
    _root_output->Append(*batch.spill_part);
    _spill_parts->Give(std::move(batch.spill_part));
  }
  if (batch.cut_part) {
    _root_output->Append(*batch.cut_part);
    _cut_parts->Give(std::move(batch.cut_part));
  }
}

void NativeRun::Impl::Account(SpillWork& work) {
  if (work.starts_input) ++_result.inputs_started;
  switch (work.outcome) {
    case SpillWork::kToDo:
    case SpillWork::kSkipped:
      return;
    case SpillWork::kInputProblem:
      AddProblem(Problem::kInput, work.location, std::move(work.message));
      return;
    case SpillWork::kModuleFailed:
      ++_result.spills_read;
      CountEarlier(work);
      AddProblem(Problem::kSpill, work.location, std::move(work.message));
      return;
    case SpillWork::kSpill:
      break;
  }
  ++_result.spills_read;
  CountEarlier(work);
  MapColumns(work, _result.names);
  const SpillTable& table = work.table;
  if (table.selected) ++_result.spills_selected;
  if (table.Counted()) {
    ++_result.spills_counted;
    _result.events += static_cast<std::int64_t>(table.Rows());
    _flow->Add(table, _result.names);
  }
  if (_output || _root_output) ++_result.spills_written;
  if (_root_parts) {
    // The worker wrote the spill; the rows are written here, where the run's names are.
    if (table.Counted() && table.Rows() != 0) {
      if (!_cut_part) _cut_part = _cut_parts->Take();
      _cut_part->Write(table, _result.names);
    }
    NoteUnheld(work.unheld, _result);
  } else if (_root_output) {
    _root_output->Write(*work.data, table.Counted() ? &table : nullptr, _result.names);
    work.data.reset();
    NoteUnheld(work.unheld, _result);
  }
  if (!work.new_errors.empty()) {
    AddProblem(Problem::kSpill, work.location,
               SpillErrorsText(table.run_number, table.spill_number, work.new_errors));
  }
}

bool NativeRun::Impl::Account(Batch& batch, RunHooks& hooks) {
  for (SpillWork& work : batch.works) {
    if (_stop) break;
    Account(work);
    // Opening an input is no progress to report.
    if (work.outcome == SpillWork::kSkipped && work.starts_input) continue;
    if (_options.gather_tables && work.outcome == SpillWork::kSpill && work.table.Counted()) {
      Gather(work.table, hooks);
    }
    _progress.fraction = work.fraction;
    _progress.input = work.input;
    _progress.spills_read = _result.spills_read;
    _progress.events = _result.events;
    Poll(hooks, false);
  }
  // A batch may hold no record at all (blank lines, part of a long line): the run
  // still reports how far it is and hears of a stop request.
  if (!_stop && batch.works.empty()) {
    _progress.input = batch.input;
    _progress.fraction = batch.fraction;
    Poll(hooks, false);
  }
  return !_stop;
}

void NativeRun::Impl::Poll(RunHooks& hooks, bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - _last_poll < std::chrono::milliseconds(_options.poll_interval_ms)) return;
  _last_poll = now;
  std::vector<Problem> problems;
  problems.swap(_undelivered);
  if (!hooks.Poll(_progress, problems) && !_result.stopped_strict) {
    _result.stopped = true;
    _stop = true;
  }
}

void NativeRun::Impl::Gather(const SpillTable& table, RunHooks& hooks) {
  if (_tables.rows != 0 && _tables.width != table.width) HandOverTables(hooks);
  _tables.Append(table);
  if (_tables.rows >= kTableBlockRows) HandOverTables(hooks);
}

void NativeRun::Impl::HandOverTables(RunHooks& hooks) {
  if (_tables.rows != 0) hooks.Tables(_result.names, _tables);
  _tables.Clear();
}

void NativeRun::Impl::RunHere(RunHooks& hooks) {
  BatchReader reader(_options.inputs, 1, kBatchBytes, _options.max_line_size);
  Batch batch;
  while (!_stop && reader.Next(batch)) {
    Work(batch, *_mappers.front());
    if (Account(batch, hooks) && _output) _output->Write(batch.output);
  }
}

void NativeRun::Impl::RunThreaded(RunHooks& hooks) {
  const std::size_t workers = _mappers.size();
  BatchFlow flow(2 * workers, 4 * workers);
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto fail = [&](std::exception_ptr error) {
    {
      std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = error;
    }
    flow.Stop();
  };
  // A ROOT output is written in parts, in memory, by the threads that have what goes
  // into them: each worker streams and compresses the spills of its batch, the
  // accounting fills the flat tree's rows in input order; the writer copies the parts'
  // baskets into the file in that order, as they are. Objects streamed on one thread
  // into one file would make that thread the run's bottleneck.
  if (_root_parts) {
    _spill_parts = std::make_unique<RootParts>(*_root_output, RootOutputPart::Tree::kSpills);
    _cut_parts = std::make_unique<RootParts>(*_root_output, RootOutputPart::Tree::kCuts);
    PrepareStreaming(*_spill_parts);
  }
  const bool write = _output || _root_parts;
  const std::size_t wanted = workers + (write ? 2 : 1);
  std::vector<std::thread> threads;
  threads.reserve(wanted);
  // A thread the system cannot start fails the run: those started are stopped and
  // joined, never left to std::thread's destructor, which would end the process.
  bool start_failed = false;
  const auto start = [&](std::function<void()> body) {
    if (start_failed) return;
    try {
      threads.push_back(_options.start_thread ? _options.start_thread(std::move(body))
                                              : std::thread(std::move(body)));
    } catch (const std::system_error& error) {
      fail(std::make_exception_ptr(RunFailure(
          "cannot start thread " + std::to_string(threads.size() + 1) + " of the run's " +
          std::to_string(wanted) + ": " + error.what())));
      start_failed = true;
    }
  };
  start([&] {
    try {
      BatchReader reader(_options.inputs, kBatchLines, kBatchBytes, _options.max_line_size);
      for (;;) {
        auto batch = std::make_unique<Batch>();
        if (!reader.Next(*batch) || !flow.Push(std::move(batch))) break;
      }
    } catch (...) {
      fail(std::current_exception());
    }
    flow.EndOfInput();
  });
  for (std::size_t i = 0; i < workers; ++i) {
    const SpillMapper& mapper = *_mappers[i];
    start([&, &mapper = mapper] {
      // Workers make and delete their own spills' records: kept for one another, the
      // records would move between the cores' caches.
      detail::SpareCutRecords::BypassOnThisThread();
      try {
        while (std::unique_ptr<Batch> batch = flow.Take()) {
          Work(*batch, mapper);
          if (!flow.Done(std::move(batch))) break;
        }
      } catch (...) {
        fail(std::current_exception());
      }
      flow.WorkerEnded();
    });
  }
  if (write) {
    start([&] {
      try {
        while (std::unique_ptr<Batch> batch = flow.TakeWrite()) {
          if (_output) {
            _output->Write(batch->output);
          } else {
            WriteParts(*batch);
          }
        }
      } catch (...) {
        fail(std::current_exception());
      }
    });
  }
  try {
    const auto wait = std::chrono::milliseconds(std::max(_options.poll_interval_ms, 1));
    std::unique_ptr<Batch> batch;
    while (!_stop && !start_failed) {
      const BatchFlow::Next next = flow.TakeInOrder(batch, workers, wait);
      if (next == BatchFlow::kEnd) break;
      if (next == BatchFlow::kWaiting) {
        Poll(hooks, false);
        continue;
      }
      if (!Account(*batch, hooks)) break;
      if (_cut_part && _cut_part->Entries() >= _options.root_rows_per_part) {
        _cut_part->Seal();
        batch->cut_part = std::move(_cut_part);
      }
      const bool written = _output ? !batch->output.empty() : batch->spill_part || batch->cut_part;
      if (write && written && !flow.Write(std::move(batch))) break;
      batch.reset();
    }
    // The rows filled since the last part was handed over go last.
    if (!_stop && !start_failed && _cut_part && _cut_part->Entries() != 0) {
      _cut_part->Seal();
      auto last = std::make_unique<Batch>();
      last->cut_part = std::move(_cut_part);
      flow.Write(std::move(last));
    }
  } catch (...) {
    fail(std::current_exception());
  }
  // A run that reached its end has its output written to the end; one that stops
  // drops it with the file.
  if (_stop || start_failed) {
    flow.Stop();
  } else {
    flow.EndOfWrites();
  }
  for (std::thread& thread : threads) thread.join();
  // The parts left over, and their memory, go with the threads that filled them.
  _cut_part.reset();
  _spill_parts.reset();
  _cut_parts.reset();
  if (failure) std::rethrow_exception(failure);
}

RunResult NativeRun::Impl::Run(RunHooks& hooks) {
  _result = RunResult();
  _flow = std::make_unique<CutFlowCounts>(_options.good_particle);
  // One thread compresses the file as one gzip member, as Python's gzip module does;
  // more threads compress each batch as a member of its own, which one after another
  // are the same text to every gzip reader.
  _members = _options.compress_output && _mappers.size() > 1;
  _root_parts = false;
  _output.reset();
  _root_output.reset();
  const std::string& output_name =
      _options.output_name.empty() ? _options.output : _options.output_name;
  if (!_options.output.empty() && _options.root_output) {
    _root_output =
        std::make_unique<RootOutput>(_options.output, output_name, _options.root_cut_names,
                                     _options.root_compression);
    _root_parts = _mappers.size() > 1;
  } else if (!_options.output.empty()) {
    _output = std::make_unique<JsonLinesOutput>(_options.output, output_name,
                                                _options.compress_output && !_members,
                                                _options.durable_output);
  }
  _stop = false;
  _undelivered.clear();
  _progress = RunProgress();
  _tables = TableBlock();
  _last_poll = std::chrono::steady_clock::now();
  if (_mappers.size() == 1) {
    RunHere(hooks);
  } else {
    RunThreaded(hooks);
  }
  HandOverTables(hooks);
  _progress.spills_read = _result.spills_read;
  _progress.events = _result.events;
  Poll(hooks, true);
  if (_output) {
    if (!_stop) _output->Close();
    _output.reset();
  }
  if (_root_output) {
    if (!_stop) _root_output->Close();
    _root_output.reset();
  }
  _result.flow = *_flow;
  return _result;
}

NativeRun::NativeRun(RunOptions options) : _impl(std::make_unique<Impl>(std::move(options))) {}
NativeRun::~NativeRun() = default;
RunResult NativeRun::Run(RunHooks& hooks) { return _impl->Run(hooks); }

}  // namespace engine
}  // namespace VORN
