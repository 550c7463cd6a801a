// The native run end to end on JSON-lines files: what it writes, counts and reports.
#include "engine/NativeRun.hh"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "EngineTestSupport.hh"
#include "core/IO/SpillText.hh"
#include "core/IO/SpillTextEdit.hh"
#include "engine/JsonLinesOutput.hh"
#include "engine/LineSource.hh"
#include "engine/SpillMapper.hh"

using namespace VORN::engine;

namespace {

using engine_test::kSample;
using engine_test::Lines;

// Runs NativeRun on files in a scratch directory and compares three things: the counts in its
// RunResult, the problems that RecordingHooks gathered, and the lines written. The tests take
// their settings from Options, change single fields, build the run and then call Run with hooks.
// The sample's 40 spills and 3900 events are the yardstick for the plain, packed, repeated and
// split runs. Two tests leave the run out and write through JsonLinesOutput directly, where Close
// must come before the file is read back.
RunOptions Options(std::vector<InputFile> inputs, const std::string& output = "") {
  RunOptions options;
  options.inputs = std::move(inputs);
  options.datacards = engine_test::DefaultDatacards();
  options.good_particle = {"TOF0",     "TOF1",        "TOFDT",        "Single_track", "TKU_hits",
                           "TKU_mom_cut", "Mom_loss_cut", "Mass_cut",     "Track_p_value"};
  options.output = output;
  // The length is tested first because the default output is empty: size() - 3 would wrap and
  // substr would throw. A path of just ".gz" has length 3 and counts as not compressed.
  options.compress_output = output.size() > 3 && output.substr(output.size() - 3) == ".gz";
  return options;
}

/// Hooks that keep every problem and can stop after some polls.
class RecordingHooks : public RunHooks {
 public:
  // True lets the run go on, false asks it to stop. The count is raised before the comparison, so
  // stop_after_polls = 1 stops at the first poll, and 3 would allow two polls and stop at the
  // third.
  bool Poll(const RunProgress& progress, std::vector<Problem>& problems) override {
    // The parameter hides the field of the same name, hence this->. Problems are appended, so the
    // list covers the whole run in the order reported.
    for (Problem& problem : problems) this->problems.push_back(problem);
    last = progress;
    return ++polls < stop_after_polls;
  }
  std::vector<Problem> problems;
  // Overwritten at each poll; after a run it holds the progress last reported.
  RunProgress last;
  int polls = 0;
  // About a billion polls, so a test that does not set it runs to the end of its inputs.
  int stop_after_polls = 1 << 30;
};

}  // namespace

// One chain of runs: the sample is processed plain and packed, the plain output is checked against
// the mapper's own work, and that output then becomes the input of three more runs. Later steps
// depend on out.jsonl and on the cut names of the first run.
TEST(NativeRunTest, OutputHoldsEverySpillProcessedPlainOrCompressed) {
  engine_test::ScratchDir dir;
  RecordingHooks hooks;
  const RunResult plain = NativeRun(Options({{kSample, "sample"}}, dir / "out.jsonl")).Run(hooks);
  // Fresh hooks, because polls and problems add up over the life of the object.
  RecordingHooks more_hooks;
  const RunResult packed =
      NativeRun(Options({{kSample, "sample"}}, dir / "out.jsonl.gz")).Run(more_hooks);
  EXPECT_EQ(plain.spills_read, 40);
  EXPECT_EQ(plain.spills_written, 40);
  EXPECT_EQ(plain.events, 3900);
  EXPECT_EQ(plain.flow.events, 3900);
  EXPECT_EQ(hooks.problems.size(), 0u);
  // The last poll must already know of all 40 spills, so the run has to report once more after the
  // final one.
  EXPECT_EQ(hooks.last.spills_read, 40);
  const std::vector<std::string> lines = Lines(dir / "out.jsonl");
  // Asserted because the loop below pairs output line i with input line i by index.
  ASSERT_EQ(lines.size(), 40u);
  // Both outputs are compared as lines of text, so compression may change only how the file is
  // stored.
  EXPECT_EQ(Lines(dir / "out.jsonl.gz"), lines);
  EXPECT_EQ(packed.flow.passed, plain.flow.passed);
  // Each line holds the spill that the module makes of its input line, and is that
  // line edited as the core library edits a document to hold the module's results.
  const std::vector<std::string> inputs = Lines(kSample);
  // Built from the same datacards as Options uses; other cuts would give other results for the
  // same spills.
  const SpillMapper mapper(engine_test::DefaultDatacards());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::unique_ptr<VORN::Data> processed(VORN::DataFromJsonText(inputs[i]));
    mapper.Process(processed);
    const std::unique_ptr<VORN::Data> written(VORN::DataFromJsonText(lines[i]));
    // Both sides are written out anew from their parsed form, which compares the content of the
    // spills whatever the layout of the text.
    ASSERT_EQ(VORN::DataToJsonText(*written), VORN::DataToJsonText(*processed)) << i;
    // Stricter than the check before it: the line must equal the edited input text byte for byte.
    ASSERT_EQ(VORN::SpillTextWithResults(inputs[i], *processed), lines[i]) << i;
  }

  // Processed again, every event holds its results twice and those good_particle
  // judged count (the earliest, and the latest good_particle): the
  // same flow.
  RecordingHooks again_hooks;
  // No output is given, so this run only counts. The fields of flow are compared one by one, and
  // the names must come out in the same order as well.
  const RunResult again = NativeRun(Options({{dir / "out.jsonl", "out"}})).Run(again_hooks);
  EXPECT_EQ(again.flow.judged, plain.flow.judged);
  EXPECT_EQ(again.flow.passed, plain.flow.passed);
  EXPECT_EQ(again.flow.cumulative, plain.flow.cumulative);
  EXPECT_EQ(again.flow.n_minus_1, plain.flow.n_minus_1);
  EXPECT_EQ(again.names.Names(), plain.names.Names());

  // Told the module's names, the run removes the earlier records first: the same
  // output as the first run, and every event with cut results counted as cleared.
  RunOptions clearing = Options({{dir / "out.jsonl", "out"}}, dir / "cleared.jsonl");
  // Taken from the first run instead of being listed here, so they are the names under which the
  // records in out.jsonl were made.
  clearing.earlier_cut_names = plain.names.Names();
  RecordingHooks clearing_hooks;
  const RunResult cleared = NativeRun(clearing).Run(clearing_hooks);
  EXPECT_EQ(cleared.events_cleared, plain.events);
  // Clearing and judging again must give back the first output exactly, with no trace of the
  // removed records.
  EXPECT_EQ(Lines(dir / "cleared.jsonl"), lines);
  // The names stay set, so this shows that keeping wins over clearing: all 3900 events are counted
  // as kept and none as cleared.
  clearing.keep_earlier_cuts = true;
  // Without a path the next run writes nothing and leaves cleared.jsonl as it is.
  clearing.output.clear();
  const RunResult kept = NativeRun(clearing).Run(clearing_hooks);
  EXPECT_EQ(kept.events_with_kept_cuts, plain.events);
  EXPECT_EQ(kept.events_cleared, 0);
}

// A run over three inputs: one with bad lines, one that does not exist, and the whole sample. The
// same bad file is then read in strict mode.
TEST(NativeRunTest, BadLinesAreReportedWhereTheyAreAndTheRestIsProcessed) {
  engine_test::ScratchDir dir;
  const std::vector<std::string> good = Lines(kSample);
  engine_test::WriteFile(dir / "bad.jsonl", good[0] + "\n\n  \nnot json\n" +
                                                "{\"format_version\": 9}\n" + good[1]);
  RecordingHooks hooks;
  const RunResult result = NativeRun(Options({{dir / "bad.jsonl", "bad.jsonl"},
                                              {dir / "missing.jsonl", "missing.jsonl"},
                                              {kSample, "sample"}}))
                               .Run(hooks);
  ASSERT_EQ(hooks.problems.size(), 3u);
  EXPECT_EQ(hooks.problems[0].kind, Problem::kInput);
  EXPECT_EQ(hooks.problems[0].location, "bad.jsonl:4");
  EXPECT_EQ(hooks.problems[0].message,
            "malformed JSON at column 1: expected a value, found 'not'");
  // Of another kind than the problem before it: the line is a JSON object, so it reaches the
  // module and comes back as a spill that carries an error. The document names no run or spill,
  // and both are reported as 0.
  EXPECT_EQ(hooks.problems[1].kind, Problem::kSpill);
  EXPECT_EQ(hooks.problems[1].location, "bad.jsonl:5");
  // Only the start of the message is compared; the rest of the module's wording is left free.
  EXPECT_EQ(hooks.problems[1].message.rfind("run 0 spill 0 came back with 1 error(s): "
                                            "JsonCppSpillConverter::_convert: Bad spill document "
                                            "at format_version",
                                            0),
            0u)
      << hooks.problems[1].message;
  // No line number follows the name, because the file could not be opened and no line was reached.
  EXPECT_EQ(hooks.problems[2].location, "missing.jsonl");
  EXPECT_EQ(hooks.problems[2].message.rfind("cannot read: [Errno 2] No such file or directory", 0),
            0u);
  // The missing file counts as started too, and the sample after it is still read in full.
  EXPECT_EQ(result.inputs_started, 3u);
  EXPECT_EQ(result.spills_read, 43);  // 2 + the spill made for the refused document + 40
  EXPECT_EQ(result.malformed_records, 2);
  EXPECT_EQ(result.error_spills, 1);
  EXPECT_FALSE(result.stopped_strict);

  RecordingHooks strict_hooks;
  RunOptions strict = Options({{dir / "bad.jsonl", "bad.jsonl"}, {kSample, "sample"}},
                              dir / "strict.jsonl");
  strict.strict = true;
  const RunResult stopped = NativeRun(strict).Run(strict_hooks);
  EXPECT_TRUE(stopped.stopped_strict);
  EXPECT_EQ(strict_hooks.problems.size(), 1u);
  EXPECT_EQ(stopped.spills_read, 1);
  EXPECT_EQ(stopped.inputs_started, 1u);
}

// The same file is listed twice, so that a stop which ended only the current input would show as a
// second input started.
TEST(NativeRunTest, AStopRequestEndsTheRunAfterTheSpillInHand) {
  engine_test::ScratchDir dir;
  RecordingHooks hooks;
  hooks.stop_after_polls = 1;
  RunOptions options = Options({{kSample, "sample"}, {kSample, "again"}}, dir / "out.jsonl");
  // With the interval at 0 the first poll comes after one spill, and stop_after_polls = 1 answers
  // it with a stop. That makes the count of 1 exact; a longer interval would make it depend on
  // timing.
  options.poll_interval_ms = 0;  // a poll after every spill
  const RunResult result = NativeRun(options).Run(hooks);
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.spills_read, 1);
  EXPECT_EQ(result.inputs_started, 1u);
}

// Bad settings are refused by the constructor, before any hooks exist. An output that cannot be
// written shows only in Run, which is why that run is built outside the try block.
TEST(NativeRunTest, RefusedDatacardsAndUnwritableOutputsFailAtOnce) {
  RunOptions refused = Options({{kSample, "sample"}});
  refused.datacards = "{\"not_recon_cuts\": {}}";
  // The braces matter: NativeRun(refused) as a statement would declare a new variable called
  // refused and would not pass the options.
  EXPECT_THROW(NativeRun{refused}, std::exception);
  RunOptions no_threads = Options({{kSample, "sample"}});
  no_threads.threads = 0;
  EXPECT_THROW(NativeRun{no_threads}, std::invalid_argument);
  RecordingHooks hooks;
  NativeRun run(Options({{kSample, "sample"}}, "/nonexistent-directory/out.jsonl"));
  try {
    run.Run(hooks);
    // Reached only if Run returns normally. An exception of another type is not caught here and
    // fails the test as well.
    FAIL() << "wrote into a missing directory";
  } catch (const WriteError& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot write /nonexistent-directory/out.jsonl: No such file or directory");
  }
}

// Reads one file whole and then as two byte ranges that meet at a line start. Counts, flow and
// output lines of the two parts must add up to those of the whole.
TEST(NativeRunTest, RangesOfAFileAddUpToTheWholeFile) {
  engine_test::ScratchDir dir;
  const std::vector<std::string> good = Lines(kSample);
  std::string text;
  std::vector<std::uint64_t> starts;
  for (std::size_t i = 0; i < good.size(); ++i) {
    // Noted before the line is appended, so starts[i] is the byte offset at which line i begins,
    // counted from 0.
    starts.push_back(text.size());
    text += (i == 25 ? std::string("not json") : good[i]) + "\n";
  }
  engine_test::WriteFile(dir / "spills.jsonl", text);
  RecordingHooks whole_hooks;
  const RunResult whole =
      NativeRun(Options({{dir / "spills.jsonl", "spills"}}, dir / "whole.jsonl")).Run(whole_hooks);

  // Lines 1-20 and 21-40 (line 26 the bad one, the 6th of the second range).
  RecordingHooks first_hooks, second_hooks;
  const RunResult first = NativeRun(Options({{dir / "spills.jsonl", "spills", 0, starts[20]}},
                                            dir / "first.jsonl"))
                              .Run(first_hooks);
  const RunResult second =
      NativeRun(Options({{dir / "spills.jsonl", "spills", starts[20], InputFile::kToTheEnd}},
                        dir / "second.jsonl"))
          .Run(second_hooks);
  // The bad line makes no spill: 20 from the first range and 19 from the second give the 39 of the
  // whole file.
  EXPECT_EQ(first.spills_read + second.spills_read, whole.spills_read);
  EXPECT_EQ(first.events + second.events, whole.events);
  EXPECT_TRUE(first_hooks.problems.empty());
  ASSERT_EQ(second_hooks.problems.size(), 1u);
  EXPECT_EQ(second_hooks.problems[0].location, "spills:6");
  ASSERT_EQ(whole_hooks.problems.size(), 1u);
  EXPECT_EQ(whole_hooks.problems[0].location, "spills:26");
  for (std::size_t i = 0; i < whole.flow.passed.size(); ++i) {
    EXPECT_EQ(first.flow.passed[i] + second.flow.passed[i], whole.flow.passed[i]);
  }
  // The two outputs are joined in range order, since the whole run's output follows the order of
  // its input.
  std::vector<std::string> joined = Lines(dir / "first.jsonl");
  for (const std::string& line : Lines(dir / "second.jsonl")) joined.push_back(line);
  EXPECT_EQ(joined, Lines(dir / "whole.jsonl"));
}

TEST(NativeRunTest, OutputHandedToTheDiskAsItGrowsHoldsTheSameBytes) {
  engine_test::ScratchDir dir;
  // Lines of varied length, some 30 MB of them: several write-back chunks, none
  // aligned with a chunk's end.
  std::vector<std::string> pieces;
  // With the line end, pieces are 7920 bytes long at i = 0 and 9220 at i = 100, after which the
  // lengths repeat. The letter changes with each piece, so lost or swapped pieces show in the
  // comparison.
  for (int i = 0; i < 3000; ++i) {
    pieces.push_back(std::string(7919 + 13 * (i % 101), static_cast<char>('a' + i % 26)) + "\n");
  }
  std::string all;
  for (const std::string& piece : pieces) all += piece;
  for (const bool compress : {false, true}) {
    // Indexed by the bool early: 0 holds the bytes written late, 1 those handed over as the file
    // grows.
    std::string contents[2];
    for (const bool early : {false, true}) {
      // The compressed round uses the same two paths as the plain one, so each output there
      // replaces a file that already has content.
      const std::string path = dir / (early ? "early" : "late");
      JsonLinesOutput output(path, "out.jsonl", compress, early);
      for (const std::string& piece : pieces) output.Write(piece);
      // Has to come before the file is read, so that everything written is in it.
      output.Close();
      contents[early] = engine_test::ReadFile(path);
    }
    // Only plain output can be compared with the pieces. The compressed bytes are held against
    // each other below.
    if (!compress) {
      EXPECT_EQ(contents[1].size(), all.size());
      // A bool check, as EXPECT_EQ would print both texts of more than 20 MB when they differ.
      EXPECT_TRUE(contents[1] == all);
    }
    EXPECT_TRUE(contents[1] == contents[0]) << (compress ? "compressed" : "plain");
  }
}

TEST(NativeRunTest, AnOutputEmptiesAnExistingFileAndCreatesAMissingOne) {
  engine_test::ScratchDir dir;
  const std::string longer = dir / "longer.jsonl";
  const std::string empty = dir / "empty.jsonl";
  const std::string missing = dir / "missing.jsonl";
  // Far longer than the line written later, so any old content left in place would follow it in
  // the file.
  engine_test::WriteFile(longer, std::string(100000, 'x') + "\n");
  engine_test::WriteFile(empty, "");
  for (const std::string& path : {longer, empty, missing}) {
    JsonLinesOutput output(path, "out.jsonl", false, false);
    output.Write("{\"a\":1}\n");
    output.Close();
    EXPECT_EQ(engine_test::ReadFile(path), "{\"a\":1}\n") << path;
  }
  // The mask can be read only by setting it, so it is set to 0 and put back at once. It belongs to
  // the whole process: a file created between the two calls would get no mask.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat status {};
  ASSERT_EQ(stat(missing.c_str(), &status), 0);
  // The mode of the file that the output itself created, without the file type bits. With a mask
  // of 022 it must be 0644.
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

TEST(NativeRunTest, AStopIsHeardWhileBlankLinesAreReadWhateverTheirNumber) {
  engine_test::ScratchDir dir;
  // 64 MiB of line ends, and 1 GiB of them packed, before the spills: the run must
  // hear the stop asked for at its first poll long before it reaches them.
  const std::vector<std::string> sample = Lines(kSample);
  std::string spills;
  for (const std::string& line : sample) spills += line + "\n";
  engine_test::WriteFile(dir / "blank.jsonl", std::string(64 << 20, '\n') + spills);
  // 32 members of 32 MiB each unpack to 1 GiB of line ends, and the spills follow as one more
  // member.
  engine_test::WriteFile(dir / "blank.jsonl.gz",
                         engine_test::GzipRepeated(std::string(32 << 20, '\n'), 32) +
                             engine_test::Gzip(spills));
  for (const char* name : {"blank.jsonl", "blank.jsonl.gz"}) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(std::string(name) + " on " + std::to_string(threads) + " threads");
      RecordingHooks hooks;
      hooks.stop_after_polls = 1;
      RunOptions options = Options({{dir / name, name}}, dir / "out.jsonl");
      // Polls are due at once, so hearing the stop depends only on whether the run polls between
      // blank lines. If it waited for a spill, spills_read would not be 0.
      options.poll_interval_ms = 0;
      options.threads = threads;
      const RunResult result = NativeRun(options).Run(hooks);
      EXPECT_TRUE(result.stopped);
      EXPECT_EQ(result.spills_read, 0);
      // A second sign of an early stop: less than half of the input had been passed at the last
      // poll.
      EXPECT_LT(hooks.last.fraction, 0.5);
    }
  }
  // Not stopped, the blank lines are passed over and count in the line numbers.
  RecordingHooks hooks;
  engine_test::WriteFile(dir / "few.jsonl", "\n\n \r\n" + sample[0] + "\nnot json\n");
  const RunResult result = NativeRun(Options({{dir / "few.jsonl", "few"}})).Run(hooks);
  EXPECT_EQ(result.spills_read, 1);
  ASSERT_EQ(hooks.problems.size(), 1u);
  EXPECT_EQ(hooks.problems[0].location, "few:5");
}

TEST(NativeRunTest, ALineBeyondTheLimitIsAProblemOfItsInputAndTheRunGoesOn) {
  engine_test::ScratchDir dir;
  const std::vector<std::string> sample = Lines(kSample);
  // 1048576 bytes, the limit named in the expected message. The long line of 3 << 20 bytes is the
  // 3145728 there.
  constexpr std::uint64_t kLimit = 1 << 20;
  // A line at the limit is read (and is no spill); a longer one is refused unread.
  const std::string text = sample[0] + "\n" + std::string(kLimit, 'b') + "\n" +
                           std::string(3 << 20, 'a') + "\n" + sample[1] + "\n";
  engine_test::WriteFile(dir / "big.jsonl", text);
  engine_test::WriteFile(dir / "big.jsonl.gz", engine_test::Gzip(text));
  // Leaves out the line at the limit, which would be the first problem and would end a strict run
  // before the long line is reached.
  engine_test::WriteFile(dir / "strict.jsonl",
                         sample[0] + "\n" + std::string(3 << 20, 'a') + "\n" + sample[1] + "\n");
  for (const char* name : {"big.jsonl", "big.jsonl.gz"}) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(std::string(name) + " on " + std::to_string(threads) + " threads");
      RecordingHooks hooks;
      RunOptions options = Options({{dir / name, name}}, dir / "out.jsonl");
      options.max_line_size = kLimit;
      options.threads = threads;
      const RunResult result = NativeRun(options).Run(hooks);
      EXPECT_EQ(result.spills_read, 2);
      EXPECT_EQ(result.spills_written, 2);
      EXPECT_EQ(result.malformed_records, 2);
      ASSERT_EQ(hooks.problems.size(), 2u);
      // A line of exactly the limit is still judged as JSON and gets the usual wording; only the
      // longer one is refused for its size.
      EXPECT_EQ(hooks.problems[0].location, std::string(name) + ":2");
      EXPECT_EQ(hooks.problems[0].message,
                "malformed JSON at column 1: expected a value, found 'bbbbbbbbbb...'");
      EXPECT_EQ(hooks.problems[1].location, std::string(name) + ":3");
      EXPECT_EQ(hooks.problems[1].message,
                "line too long: 3145728 bytes, more than the limit of 1048576 bytes "
                "(--max-line-size)");
      // Checked before the strict run, which writes to the same path.
      EXPECT_EQ(Lines(dir / "out.jsonl").size(), 2u);

      // A strict run stops there, as at any other problem.
      RecordingHooks strict_hooks;
      // The other options carry over, so the strict run has the same limit and number of threads.
      options.inputs = {{dir / "strict.jsonl", "strict"}};
      options.strict = true;
      const RunResult stopped = NativeRun(options).Run(strict_hooks);
      EXPECT_TRUE(stopped.stopped_strict);
      // Also holds on 4 threads: the good spill after the long line must not be counted, even if
      // another thread could have taken it up.
      EXPECT_EQ(stopped.spills_read, 1);
      ASSERT_EQ(strict_hooks.problems.size(), 1u);
      EXPECT_EQ(strict_hooks.problems[0].location, "strict:2");
    }
  }
}
