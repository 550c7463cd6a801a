// A run on several threads gives what a run on one gives: the same spills in the same
// order, the same counts, the same problems in the same order, the same cut tables.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "EngineTestSupport.hh"
#include "engine/NativeRun.hh"

using namespace VORN::engine;

namespace {

using engine_test::kSample;
using engine_test::Lines;

// Keeps all that a run reports through its callbacks, so that two runs can be compared afterwards
// with plain vector equality, where a difference in order counts as much as one in content.
class Hooks : public RunHooks {
 public:
  // Returning true lets the run go on. The count is raised before the comparison, so with
  // stop_after at 3 the first two polls return true and the third returns false.
  bool Poll(const RunProgress&, std::vector<Problem>& found) override {
    for (Problem& problem : found) problems.push_back(problem.location + ": " + problem.message);
    return ++polls < stop_after;
  }
  // Appends each block to flat vectors. Joined up like this, the cells no longer show where one
  // block ended, so widths keeps one entry per block, in order of arrival. A block may be narrower
  // than the list of names, but not wider.
  void Tables(const CutNames& names, const TableBlock& block) override {
    EXPECT_LE(block.width, names.Size());
    widths.push_back(block.width);
    rows += block.rows;
    judged.insert(judged.end(), block.judged.begin(), block.judged.end());
    passed.insert(passed.end(), block.passed.begin(), block.passed.end());
    values.insert(values.end(), block.values.begin(), block.values.end());
  }
  std::vector<std::string> problems;
  std::vector<std::size_t> widths;
  std::size_t rows = 0;
  std::vector<std::uint8_t> judged, passed;
  std::vector<float> values;
  int polls = 0;
  int stop_after = 1 << 30;
};

struct Outcome {
  RunResult result;
  Hooks hooks;
  std::vector<std::string> problems;
  std::vector<std::string> lines;
};

// Runs the engine once with fresh hooks and gathers what the tests compare. The output is read
// back only when it has a name and the run is not strict; otherwise lines stays empty.
Outcome RunWith(const std::vector<InputFile>& inputs, const std::string& output, int threads,
            bool strict = false) {
  RunOptions options;
  options.inputs = inputs;
  options.datacards = engine_test::DefaultDatacards();
  options.good_particle = {"TOF0", "TOF1", "TOFDT", "Mass_cut"};
  options.output = output;
  // The length is tested first because size() is unsigned: for a shorter name, size() - 3 would
  // wrap round and substr would throw.
  options.compress_output = output.size() > 3 && output.substr(output.size() - 3) == ".gz";
  options.threads = threads;
  options.strict = strict;
  options.gather_tables = true;
  Outcome outcome;
  outcome.result = NativeRun(options).Run(outcome.hooks);
  outcome.problems = outcome.hooks.problems;
  if (!output.empty() && !strict) outcome.lines = Lines(output);
  return outcome;
}

}  // namespace

TEST(ThreadedRunTest, ThreadsChangeNothingButTheTime) {
  engine_test::ScratchDir dir;
  const std::vector<std::string> sample = Lines(kSample);
  std::string text;
  for (std::size_t i = 0; i < sample.size(); ++i) {
    text += sample[i] + "\n";
    // Bad lines follow samples 3, 10, 17 and so on, and the others follow 5, 16, 27; after sample
    // 38 both are added. The spacing scatters the problems among good spills, so their order is
    // put to the test.
    if (i % 7 == 3) text += "not json\n";
    if (i % 11 == 5) text += "{\"format_version\": 9}\n\n";
  }
  engine_test::WriteFile(dir / "mixed.jsonl", text);
  // missing.jsonl is never written, so the run also meets an input it cannot open between two it
  // can.
  const std::vector<InputFile> inputs = {{dir / "mixed.jsonl", "mixed"},
                                         {dir / "missing.jsonl", "missing"},
                                         {kSample, "sample"}};
  for (const char* suffix : {".jsonl", ".jsonl.gz"}) {
    SCOPED_TRACE(suffix);
    const Outcome one = RunWith(inputs, dir / (std::string("one") + suffix), 1);
    // Without a good number of problems, the comparison of their order below would prove little.
    ASSERT_GT(one.problems.size(), 10u);
    for (int threads : {3, 16}) {
      SCOPED_TRACE(threads);
      const Outcome many = RunWith(inputs, dir / (std::string("many") + suffix), threads);
      EXPECT_EQ(many.lines, one.lines);
      EXPECT_EQ(many.problems, one.problems);
      EXPECT_EQ(many.result.spills_read, one.result.spills_read);
      EXPECT_EQ(many.result.spills_written, one.result.spills_written);
      EXPECT_EQ(many.result.inputs_started, one.result.inputs_started);
      EXPECT_EQ(many.result.names.Names(), one.result.names.Names());
      EXPECT_EQ(many.result.flow.judged, one.result.flow.judged);
      EXPECT_EQ(many.result.flow.passed, one.result.flow.passed);
      EXPECT_EQ(many.result.flow.cumulative, one.result.flow.cumulative);
      EXPECT_EQ(many.result.flow.n_minus_1, one.result.flow.n_minus_1);
      // Equal widths mean that the tables were also cut into the same number of blocks, not just
      // that the joined cells agree.
      EXPECT_EQ(many.hooks.widths, one.hooks.widths);
      EXPECT_EQ(many.hooks.judged, one.hooks.judged);
      EXPECT_EQ(many.hooks.passed, one.hooks.passed);
      // The floats are compared exactly, with no tolerance. A NaN would fail here even if both
      // runs gave it, since it is unequal to itself.
      EXPECT_EQ(many.hooks.values, one.hooks.values);
    }
    EXPECT_EQ(one.hooks.rows, static_cast<std::size_t>(one.result.events));
    EXPECT_GT(one.hooks.widths.size(), 1u);
  }
}

TEST(ThreadedRunTest, StrictAndStoppedRunsEndWhereOneThreadEnds) {
  engine_test::ScratchDir dir;
  const std::vector<std::string> sample = Lines(kSample);
  std::string text;
  for (std::size_t i = 0; i < sample.size(); ++i) text += sample[i] + (i == 30 ? "\nnot json\n" : "\n");
  engine_test::WriteFile(dir / "late.jsonl", text);
  const std::vector<InputFile> inputs = {{kSample, "sample"}, {dir / "late.jsonl", "late"}};
  const Outcome one = RunWith(inputs, dir / "one.jsonl", 1, true);
  const Outcome many = RunWith(inputs, dir / "many.jsonl", 8, true);
  EXPECT_TRUE(many.result.stopped_strict);
  EXPECT_EQ(many.problems, (std::vector<std::string>{
                               "late:32: malformed JSON at column 1: expected a value, found 'not'"}));
  EXPECT_EQ(many.problems, one.problems);
  EXPECT_EQ(many.result.spills_read, one.result.spills_read);
  // The 40 spills of the sample plus the 31 ahead of the bad line; spills that other threads might
  // have read beyond it must not be counted.
  EXPECT_EQ(many.result.spills_read, 71);
  EXPECT_EQ(many.result.flow.passed, one.result.flow.passed);

  // A stop request ends a threaded run at once, all threads joined.
  RunOptions options;
  options.inputs = {{kSample, "sample"}, {kSample, "again"}, {kSample, "more"}};
  options.datacards = engine_test::DefaultDatacards();
  options.output = dir / "stopped.jsonl.gz";
  options.compress_output = true;
  options.threads = 6;
  options.poll_interval_ms = 0;
  Hooks hooks;
  hooks.stop_after = 3;
  const RunResult stopped = NativeRun(options).Run(hooks);
  EXPECT_TRUE(stopped.stopped);
  // Three passes over the 40 spills would make 120, so a smaller count shows that the run ended
  // before its input did.
  EXPECT_LT(stopped.spills_read, 120);
}

TEST(ThreadedRunTest, AThreadThatCannotBeStartedFailsTheRunAndTheOthersAreJoined) {
  engine_test::ScratchDir dir;
  // The reader fails to start, a worker after the reader and two workers, or the
  // output's writer after all the others.
  for (const int failing : {1, 4, 8}) {
    SCOPED_TRACE("thread " + std::to_string(failing) + " fails");
    RunOptions options;
    options.inputs = {{kSample, "sample"}};
    options.datacards = engine_test::DefaultDatacards();
    options.output = dir / "out.jsonl";
    // Six workers with the reader and the writer make the 8 threads named in the message.
    options.threads = 6;
    int started = 0;
    // Stands in for the plain start of a thread and throws on the chosen call, with the error
    // std::thread itself gives when the system has no thread to spare. The calls before it start
    // real threads, which must be joined before the failure leaves Run: destroying a joinable
    // std::thread ends the process.
    options.start_thread = [&started, failing](std::function<void()> body) {
      if (++started == failing) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      return std::thread(std::move(body));
    };
    Hooks hooks;
    try {
      NativeRun(options).Run(hooks);
      FAIL() << "the run went on without its threads";
    } catch (const RunFailure& error) {
      EXPECT_EQ(std::string(error.what()),
                "cannot start thread " + std::to_string(failing) +
                    " of the run's 8: " +
                    std::make_error_code(std::errc::resource_unavailable_try_again).message());
    }
    // No further start may be tried after the one that failed.
    EXPECT_EQ(started, failing);
  }
}

TEST(ThreadedRunTest, AFileTheDiskRefusesFailsTheRunOnAnyThreadCount) {
  engine_test::ScratchDir dir;
  const std::vector<InputFile> inputs = {
      {kSample, "sample"}, {kSample, "again"}, {kSample, "more"}, {kSample, "last"}};
  for (const char* suffix : {".jsonl", ".jsonl.gz"}) {
    SCOPED_TRACE(suffix);
    const std::string whole_name = dir / (std::string("whole") + suffix);
    // A run without a limit comes first, only to learn how large the finished file is.
    RunWith(inputs, whole_name, 1);
    struct stat whole;
    ASSERT_EQ(::stat(whole_name.c_str(), &whole), 0);
    // The kernel refuses the write that would take the file past half its size, as it
    // refuses one on a full disk; some batches before it are written, others after.
    const rlim_t limit = static_cast<rlim_t>(whole.st_size / 2);
    for (int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      const std::string output = dir / (std::string("refused") + suffix);
      const std::string message = engine_test::WriteErrorPastFileSize(
          limit, [&] { RunWith(inputs, output, threads); });
      // EFBIG is the error of a write past the file size limit. The message must name the output
      // and give this cause, whichever thread met the error.
      EXPECT_EQ(message, "cannot write " + output + ": " + std::strerror(EFBIG));
    }
  }
}
