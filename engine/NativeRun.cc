#include "engine/NativeRun.hh"

#include <chrono>
#include <stdexcept>

#include "engine/JsonLinesOutput.hh"
#include "engine/LineSource.hh"
#include "engine/ProblemText.hh"
#include "engine/SpillMapper.hh"
#include "engine/SpillWork.hh"

namespace VORN {
namespace engine {

LineVerdict RunHooks::Examine(const std::string&, const std::string&) {
  LineVerdict verdict;
  verdict.kind = LineVerdict::kProblem;
  verdict.text = "not a readable spill document";
  return verdict;
}

bool RunHooks::Poll(const RunProgress&, std::vector<Problem>&) { return true; }

class NativeRun::Impl {
 public:
  explicit Impl(RunOptions options) : _options(std::move(options)) {
    if (_options.threads < 1) {
      throw std::invalid_argument("threads must be at least 1, not " +
                                  std::to_string(_options.threads));
    }
    for (const HistogramCounts& histogram : _options.histograms) {
      if (histogram.edges.size() < 2) {
        throw std::invalid_argument("histogram of " + histogram.cut + " needs two edges or more");
      }
    }
    _mapper = std::make_unique<SpillMapper>(_options.datacards);
  }

  RunResult Run(RunHooks& hooks);

 private:
  // The in-order part of a line: counts, problems, output.
  void Account(SpillWork& work);
  void AddProblem(Problem::Kind kind, const std::string& location, std::string message);
  bool PollNow(RunHooks& hooks, const RunProgress& progress);

  RunOptions _options;
  std::unique_ptr<SpillMapper> _mapper;
  RunResult _result;
  std::unique_ptr<CutFlowCounts> _flow;
  std::unique_ptr<CutHistogramCounts> _histograms;
  std::unique_ptr<JsonLinesOutput> _output;
  std::vector<Problem> _undelivered;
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

void NativeRun::Impl::Account(SpillWork& work) {
  switch (work.outcome) {
    case SpillWork::kSkipped:
      return;
    case SpillWork::kInputProblem:
      AddProblem(Problem::kInput, work.location, std::move(work.message));
      return;
    case SpillWork::kModuleFailed:
      ++_result.spills_read;
      AddProblem(Problem::kSpill, work.location, std::move(work.message));
      return;
    case SpillWork::kSpill:
      break;
  }
  ++_result.spills_read;
  MapColumns(work, _result.names);
  const SpillTable& table = work.table;
  if (table.selected) ++_result.spills_selected;
  if (table.Counted()) {
    ++_result.spills_counted;
    _result.events += static_cast<std::int64_t>(table.Rows());
    _flow->Add(table, _result.names);
    if (_histograms) _histograms->Add(table, _result.names);
  }
  if (_output) {
    _output->Write(work.output);
    ++_result.spills_written;
  }
  if (!work.new_errors.empty()) {
    AddProblem(Problem::kSpill, work.location,
               SpillErrorsText(table.run_number, table.spill_number, work.new_errors));
  }
}

bool NativeRun::Impl::PollNow(RunHooks& hooks, const RunProgress& progress) {
  std::vector<Problem> problems;
  problems.swap(_undelivered);
  return hooks.Poll(progress, problems);
}

RunResult NativeRun::Impl::Run(RunHooks& hooks) {
  _result = RunResult();
  _flow = std::make_unique<CutFlowCounts>(_options.good_particle);
  if (!_options.histograms.empty()) {
    _histograms = std::make_unique<CutHistogramCounts>(_options.histograms, _options.good_particle);
  }
  if (!_options.output.empty()) {
    _output = std::make_unique<JsonLinesOutput>(
        _options.output, _options.output_name.empty() ? _options.output : _options.output_name,
        _options.compress_output);
  }
  _stop = false;
  using Clock = std::chrono::steady_clock;
  const auto interval = std::chrono::milliseconds(_options.poll_interval_ms);
  auto last_poll = Clock::now();
  RunProgress progress;
  const bool write = static_cast<bool>(_output);

  for (std::size_t index = 0; index < _options.inputs.size() && !_stop; ++index) {
    const InputFile& input = _options.inputs[index];
    ++_result.inputs_started;
    progress.input = index;
    progress.fraction = 0.;
    std::unique_ptr<LineSource> source;
    try {
      source = std::make_unique<LineSource>(input.path);
    } catch (const OpenError& error) {
      AddProblem(Problem::kInput, input.location, std::string("cannot read: ") + error.what());
      continue;
    }
    std::uint64_t number = 0;
    std::string line;
    while (!_stop && source->Next(line)) {
      ++number;
      SpillWork work;
      work.input = index;
      work.location = input.location + ":" + std::to_string(number);
      work.line.swap(line);
      WorkOnLine(work, *_mapper, hooks, write);
      Account(work);
      progress.spills_read = _result.spills_read;
      progress.events = _result.events;
      progress.fraction = source->Fraction();
      const auto now = Clock::now();
      if (now - last_poll >= interval) {
        last_poll = now;
        if (!PollNow(hooks, progress)) {
          _result.stopped = true;
          _stop = true;
        }
      }
    }
    if (!_stop && !source->Error().empty()) {
      AddProblem(Problem::kInput, input.location + ":" + std::to_string(number + 1),
                 "cannot read further: " + source->Error());
    }
  }
  progress.spills_read = _result.spills_read;
  progress.events = _result.events;
  if (!PollNow(hooks, progress)) _result.stopped = true;
  if (_output) {
    if (!_stop) _output->Close();
    _output.reset();
  }
  _result.flow = *_flow;
  if (_histograms) _result.histograms = _histograms->Histograms();
  return _result;
}

NativeRun::NativeRun(RunOptions options) : _impl(std::make_unique<Impl>(std::move(options))) {}
NativeRun::~NativeRun() = default;
RunResult NativeRun::Run(RunHooks& hooks) { return _impl->Run(hooks); }

}  // namespace engine
}  // namespace VORN
