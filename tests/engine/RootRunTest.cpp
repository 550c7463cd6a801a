// Runs that read or write ROOT files: the spills tree holds the spills a JSON-lines
// output would hold, the flat tree holds the counted events' cut results, a ROOT
// output written on several threads holds what one thread writes, and ROOT inputs are
// read entry by entry, in ranges, on any number of threads.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>


#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <TBranch.h>
#include <TFile.h>
#include <TKey.h>
#include <TLeaf.h>
#include <TTree.h>

#include "EngineTestSupport.hh"
#include "core/IO/SpillText.hh"
#include "engine/NativeRun.hh"
#include "engine/RootNames.hh"
#include "engine/RootOutput.hh"
#include "engine/RootSpillSource.hh"

using namespace VORN::engine;

namespace {

using engine_test::kSample;
using engine_test::Lines;

// Keeps what a run reports, so that a test can look at it after the run has ended: problems as
// "location: message" and, for each counted event, one row of cells.
class Hooks : public RunHooks {
 public:
  bool Poll(const RunProgress&, std::vector<Problem>& found) override {
    for (Problem& problem : found) problems.push_back(problem.location + ": " + problem.message);
    return true;
  }
  void Tables(const CutNames& names, const TableBlock& block) override {
    // The latest block's names replace the earlier ones, while a row keeps the width of its own
    // block. A column found in names can therefore lie past the end of an earlier row, and readers
    // of tables must check for that.
    this->names = names.Names();
    for (std::size_t row = 0; row < block.rows; ++row) {
      tables.emplace_back();
      for (std::size_t column = 0; column < block.width; ++column) {
        // The block's arrays are flat and go row by row: with a width of 5, column 3 of row 2 is
        // cell 2 * 5 + 3 = 13.
        const std::size_t cell = row * block.width + column;
        tables.back().push_back({block.judged[cell] != 0, block.passed[cell] != 0,
                                 block.values[cell]});
      }
    }
  }
  struct Cell {
    bool judged, passed;
    float value;
  };
  std::vector<std::string> problems;
  std::vector<std::string> names;
  std::vector<std::vector<Cell>> tables;
};

struct Outcome {
  RunResult result;
  Hooks hooks;
};

Outcome RunWith(const std::vector<InputFile>& inputs, const std::string& output, int threads,
                const std::vector<std::string>& cut_names = {},
                std::int64_t rows_per_part = RunOptions().root_rows_per_part) {
  RunOptions options;
  options.inputs = inputs;
  options.datacards = engine_test::DefaultDatacards();
  options.good_particle = {"TOF0", "TOF1", "TOFDT", "Mass_cut"};
  options.output = output;
  options.root_output = output.size() > 5 && output.substr(output.size() - 5) == ".root";
  options.root_cut_names = cut_names;
  options.threads = threads;
  options.gather_tables = true;
  options.root_rows_per_part = rows_per_part;
  Outcome outcome;
  outcome.result = NativeRun(options).Run(outcome.hooks);
  return outcome;
}

// Describes a ROOT input that reads the entries from first up to, but not including, stop; the
// defaults take the whole tree.
InputFile Root(const std::string& path, const std::string& location, std::uint64_t first = 0,
               std::uint64_t stop = InputFile::kToTheEnd) {
  InputFile input{path, location};
  input.root = true;
  input.first_entry = first;
  input.stop_entry = stop;
  return input;
}

// The spills of a ROOT file as the text the JSON-lines writer gives them.
std::vector<std::string> SpillTexts(const std::string& path) {
  RootSpillSource source(path, 0, InputFile::kToTheEnd);
  std::vector<std::string> texts;
  std::unique_ptr<VORN::Data> data;
  std::size_t bytes = 0;
  // Reading ends at the first answer that is not a spill, be it the end or a failure. A failure
  // halfway thus shows as a list that is too short when the caller compares it.
  while (source.Next(data, bytes) == RootSpillSource::kSpill) {
    texts.push_back(VORN::DataToJsonText(*data));
  }
  return texts;
}

// What a ROOT output's trees hold, as text: the layout (titles, branches, their titles
// and types) and every entry, the spills as the core library writes them, the flat
// tree's rows with every value of every branch (each of a list's).
struct TreeContents {
  std::vector<std::string> layout;
  std::vector<std::string> spills;
  std::vector<std::string> rows;
  bool operator==(const TreeContents& other) const {
    return layout == other.layout && spills == other.spills && rows == other.rows;
  }
};

TLeaf* LeafOf(TObject* branch) {
  return static_cast<TLeaf*>(static_cast<TBranch*>(branch)->GetListOfLeaves()->At(0));
}

TreeContents ContentsOf(const std::string& path) {
  TreeContents contents;
  contents.spills = SpillTexts(path);
  TFile file(path.c_str(), "READ");
  for (const char* name : {kSpillTree, kCutTree}) {
    TTree* tree = nullptr;
    file.GetObject(name, tree);
    if (tree == nullptr) {
      ADD_FAILURE() << path << " holds no tree " << name;
      continue;
    }
    contents.layout.push_back(std::string(name) + ": " + tree->GetTitle());
    for (TObject* branch : *tree->GetListOfBranches()) {
      contents.layout.push_back(std::string(branch->GetName()) + " (" +
                                LeafOf(branch)->GetTypeName() + "): " + branch->GetTitle());
    }
  }
  TTree* cuts = nullptr;
  file.GetObject(kCutTree, cuts);
  if (cuts == nullptr) return contents;
  const TObjArray& branches = *cuts->GetListOfBranches();
  std::vector<std::vector<float>> lists(static_cast<std::size_t>(branches.GetEntriesFast()));
  std::vector<std::vector<float>*> addresses(lists.size(), nullptr);
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (std::string(LeafOf(branches.At(static_cast<int>(i)))->GetTypeName()) != "vector<float>") {
      continue;
    }
    addresses[i] = &lists[i];
    cuts->SetBranchAddress(branches.At(static_cast<int>(i))->GetName(), &addresses[i]);
  }
  for (Long64_t entry = 0; entry < cuts->GetEntries(); ++entry) {
    EXPECT_GT(cuts->GetEntry(entry), 0) << path << ": entry " << entry;
    std::ostringstream row;
    row.precision(17);
    for (std::size_t i = 0; i < lists.size(); ++i) {
      if (addresses[i] != nullptr) {
        row << '[';
        for (const float value : lists[i]) row << value << ' ';
        row << "] ";
        continue;
      }
      row << LeafOf(branches.At(static_cast<int>(i)))->GetValue() << ' ';
    }
    contents.rows.push_back(row.str());
  }
  cuts->ResetBranchAddresses();
  return contents;
}

// A split branch cannot hold a null pointer: an event without a cut list comes back
// from ROOT with an empty one.
std::vector<std::string> WithoutEmptyCutLists(std::vector<std::string> texts) {
  // The comma belongs to the pattern so that what is left is still well-formed: {"cuts":[],"x":1}
  // becomes {"x":1}. A list that came last in its object would have no comma and would stay.
  const std::string empty = "\"cuts\":[],";
  for (std::string& text : texts) {
    // After an erasure the search goes on from the same place, since the rest of the text has
    // moved up to it.
    for (std::size_t at = text.find(empty); at != std::string::npos; at = text.find(empty, at)) {
      text.erase(at, empty.size());
    }
  }
  return texts;
}

// The documents of `lines` as the core library writes the spills it reads from them.
std::vector<std::string> AsWritten(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    // Both sides of a comparison then come from the same writer, so the spacing or member order of
    // the input lines cannot make equal spills look different.
    const std::unique_ptr<VORN::Data> data(VORN::DataFromJsonText(line));
    line = VORN::DataToJsonText(*data);
  }
  return lines;
}

}  // namespace

TEST(RootRunTest, SpillsTreeHoldsWhatJsonLinesHold) {
  engine_test::ScratchDir dir;
  // One JSON-lines run on a single thread is the reference for the ROOT runs on one and on four
  // threads.
  const Outcome text = RunWith({{kSample, "sample"}}, dir / "out.jsonl", 1);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const Outcome root = RunWith({{kSample, "sample"}}, dir / "out.root", threads);
    EXPECT_EQ(root.result.spills_written, text.result.spills_written);
    EXPECT_EQ(root.result.flow.passed, text.result.flow.passed);
    // Only the ROOT side has its empty cut lists removed; one that stood in the JSON lines
    // themselves would make the two differ.
    EXPECT_EQ(WithoutEmptyCutLists(SpillTexts(dir / "out.root")),
              AsWritten(Lines(dir / "out.jsonl")));
  }
}

TEST(RootRunTest, ThreadsWriteTheEntriesOfBothTreesInInputOrderAsOneThreadDoes) {
  // The workers write the spills of their batches in parts, the flat tree's rows are
  // written in parts of a number of rows: the file holds what one thread writes, in
  // the order of the inputs, among lines that are no spills and spills read from ROOT.
  engine_test::ScratchDir dir;
  const std::vector<std::string> sample = Lines(kSample);
  const std::vector<std::string> bad = {"{\"run_number\": 1, \"spill_number\": ", "[1, 2, 3]",
                                        "\xff\xfe not text", "null", "", "{\"a\": 1}{\"b\": 2}"};
  std::string text;
  for (std::size_t i = 0; i < sample.size(); ++i) {
    text += sample[i] + "\n";
    if (i % 3 == 0) text += bad[i / 3 % bad.size()] + "\n";
  }
  engine_test::WriteFile(dir / "bad.jsonl", text);
  RunWith({{kSample, "sample"}}, dir / "in.root", 1);
  const std::vector<InputFile> inputs = {{dir / "bad.jsonl", "bad"}, Root(dir / "in.root", "in.root"),
                                         {dir / "missing.jsonl", "missing"}};
  const std::vector<std::string> cut_names = {"TOF0", "TOFDT", "TKU_mom_cut", "TKD_mom_cut",
                                              "Mom_loss_cut", "Mass_cut", "good_particle",
                                              "not a cut"};
  const Outcome one = RunWith(inputs, dir / "one.root", 1, cut_names);
  const TreeContents expected = ContentsOf(dir / "one.root");
  ASSERT_EQ(expected.spills.size(), 2 * sample.size());
  ASSERT_EQ(expected.rows.size(), static_cast<std::size_t>(one.result.events));
  ASSERT_GT(one.hooks.problems.size(), 10u);

  // Rows of the flat tree in one part, or in many whose ends fall within spills.
  for (const std::int64_t rows_per_part : {RunOptions().root_rows_per_part, std::int64_t{150}}) {
    SCOPED_TRACE(rows_per_part);
    const Outcome many = RunWith(inputs, dir / "many.root", 8, cut_names, rows_per_part);
    EXPECT_EQ(many.hooks.problems, one.hooks.problems);
    EXPECT_EQ(many.result.spills_written, one.result.spills_written);
    EXPECT_EQ(many.result.flow.passed, one.result.flow.passed);
    EXPECT_TRUE(ContentsOf(dir / "many.root") == expected);
  }
}

TEST(RootRunTest, SpillsWithMembersTheTreeCannotHoldAreCounted) {
  engine_test::ScratchDir dir;
  const std::vector<std::string> sample = Lines(kSample);
  std::string text;
  for (std::size_t i = 0; i < 6; ++i) {
    std::string line = sample[i];
    if (i % 2 == 0) line.insert(1, "\"comment" + std::to_string(i % 4) + "\":1,");
    text += line + "\n";
  }
  engine_test::WriteFile(dir / "extra.jsonl", text);
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    const Outcome root = RunWith({{dir / "extra.jsonl", "extra"}}, dir / "out.root", threads);
    // The count goes by spill and the list by distinct name, so the second comment0 adds to the
    // first and not to the second.
    EXPECT_EQ(root.result.spills_with_unheld_members, 3);
    EXPECT_EQ(root.result.unheld_members, (std::vector<std::string>{"comment0", "comment2"}));
  }
  // The same input written as JSON lines counts none, so the count depends on the output and not
  // on the input alone.
  const Outcome lines = RunWith({{dir / "extra.jsonl", "extra"}}, dir / "out.jsonl", 1);
  EXPECT_EQ(lines.result.spills_with_unheld_members, 0);
}

TEST(RootRunTest, FlatTreeHoldsTheCountedEventsCutResults) {
  engine_test::ScratchDir dir;
  // A name no spill holds gives columns of zeros; other characters than letters,
  // digits and underscores become underscores in the branch names.
  const std::vector<std::string> columns = {"TOF0", "Mass_cut", "not a cut", "good_particle"};
  const Outcome run = RunWith({{kSample, "sample"}}, dir / "out.root", 3, columns);
  ASSERT_GT(run.result.events, 0);
  // Entry n of the tree is compared with row n of the tables below, which is only possible when
  // both have one for each counted event.
  ASSERT_EQ(run.hooks.tables.size(), static_cast<std::size_t>(run.result.events));

  TFile file((dir / "out.root").c_str(), "READ");
  TTree* tree = nullptr;
  file.GetObject("cut_results", tree);
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->GetEntries(), run.result.events);
  int ids[3];
  // ROOT fills these buffers at each GetEntry through the addresses set below. The first index
  // follows the order of columns, so the sizes of 4 must grow with that list; the second is 0 for
  // judged and 1 for passed.
  bool flags[4][2];
  float values[4];
  tree->SetBranchAddress("run_number", &ids[0]);
  tree->SetBranchAddress("spill_number", &ids[1]);
  tree->SetBranchAddress("event_number", &ids[2]);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string prefix = BranchPrefix(columns[i]);
    // A branch that is missing would leave its buffer unset, and the comparisons would then read
    // indeterminate values, so the test ends here instead.
    ASSERT_NE(tree->GetBranch((prefix + "_judged").c_str()), nullptr) << prefix;
    tree->SetBranchAddress((prefix + "_judged").c_str(), &flags[i][0]);
    tree->SetBranchAddress((prefix + "_passed").c_str(), &flags[i][1]);
    tree->SetBranchAddress((prefix + "_value").c_str(), &values[i]);
  }
  EXPECT_EQ(BranchPrefix("not a cut"), "not_a_cut");
  EXPECT_EQ(BranchPrefix("TOF\xc2\xb5-1"), "TOF__1");  // one underscore per character

  std::size_t passed_mass = 0;
  for (Long64_t entry = 0; entry < tree->GetEntries(); ++entry) {
    tree->GetEntry(entry);
    const auto& row = run.hooks.tables[static_cast<std::size_t>(entry)];
    for (std::size_t i = 0; i < columns.size(); ++i) {
      SCOPED_TRACE(columns[i]);
      // The column's place is looked up by name, as the run orders its cuts in its own way; -1
      // stands for a name the run never met.
      long column = -1;
      for (std::size_t c = 0; c < run.hooks.names.size(); ++c) {
        if (run.hooks.names[c] == columns[i]) column = static_cast<long>(c);
      }
      // Two cases end here: a name the run does not know, and a row from a block that was narrower
      // than the final list of names. The tree must hold zeros for both.
      if (column < 0 || static_cast<std::size_t>(column) >= row.size()) {
        EXPECT_FALSE(flags[i][0]);
        EXPECT_FALSE(flags[i][1]);
        EXPECT_EQ(values[i], 0.f);
        continue;
      }
      const Hooks::Cell& cell = row[static_cast<std::size_t>(column)];
      EXPECT_EQ(flags[i][0], cell.judged);
      EXPECT_EQ(flags[i][1], cell.passed);
      EXPECT_EQ(values[i], cell.value);
    }
    // Index 1 is Mass_cut. Counting its passes makes sure that the comparisons did not merely
    // match zeros with zeros.
    passed_mass += flags[1][1];
  }
  EXPECT_GT(passed_mass, 0u);
  // The tree belongs to the file, which outlives the buffers declared after it, so the tree must
  // let go of their addresses first.
  tree->ResetBranchAddresses();
}

TEST(RootRunTest, FlatTreeBasketsKeepTheirSizePastRootsFirstAutoFlush) {
  // ROOT sizes a tree's baskets at its first auto-flush, once 30 MB are compressed, to
  // hold that whole first cluster, and keeps them in memory until the file is closed:
  // the flat tree of a long run would hold megabytes per branch. Random values, which
  // hardly compress, take the tree past that point in a few hundred thousand rows.
  engine_test::ScratchDir dir;
  const std::string path = dir / "long.root";
  std::vector<std::string> cut_names;
  CutNames names;
  for (int i = 0; i < 24; ++i) {
    cut_names.push_back("cut" + std::to_string(i));
    names.Column(cut_names.back());
  }
  constexpr std::size_t kRows = 1000;
  constexpr int kSpills = 400;
  SpillTable table;
  table.selected = true;
  table.width = names.Size();
  table.event_numbers.resize(kRows);
  table.judged.assign(kRows * table.width, 1);
  table.passed.resize(kRows * table.width);
  table.values.resize(kRows * table.width);
  table.measured.assign(kRows * table.width, 1);
  table.mom_loss.resize(kRows);
  table.time_differences.resize(kRows);
  table.TKU_counts.assign(kRows, 0);
  table.TKD_counts.assign(kRows, 0);
  std::mt19937 generator(7);
  std::uniform_real_distribution<float> uniform(0.f, 1.f);
  const std::unique_ptr<VORN::Data> data(VORN::DataFromJsonText(Lines(kSample).front()));
  {
    RootOutput output(path, "long.root", cut_names);
    for (int spill = 0; spill < kSpills; ++spill) {
      table.spill_number = spill;
      for (std::size_t row = 0; row < kRows; ++row) {
        table.event_numbers[row] = static_cast<int>(row);
        table.mom_loss[row] = uniform(generator);
        table.time_differences[row] = uniform(generator);
      }
      for (std::size_t cell = 0; cell < table.values.size(); ++cell) {
        table.values[cell] = uniform(generator);
        table.passed[cell] = table.values[cell] < 0.5f;
      }
      output.Write(*data, &table, names);
    }
    output.Close();
  }
  const std::unique_ptr<TFile> file(TFile::Open(path.c_str(), "READ"));
  ASSERT_TRUE(file && !file->IsZombie());
  TTree* tree = nullptr;
  file->GetObject(kCutTree, tree);
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->GetEntries(), static_cast<Long64_t>(kRows) * kSpills);
  ASSERT_GT(tree->GetZipBytes(), 30'000'000) << "the tree never reached ROOT's first auto-flush";
  for (TObject* object : *tree->GetListOfBranches()) {
    const auto* branch = static_cast<TBranch*>(object);
    // ROOT's default basket of 32000 bytes, not one sized for hundreds of thousands of rows.
    EXPECT_LE(branch->GetBasketSize(), 32000) << branch->GetName();
  }
}

TEST(RootRunTest, SpillsTreeBasketsKeepTheirSizePastRootsFirstAutoFlush) {
  // At a tree's first auto-flush, once 30 MB are compressed, ROOT sizes its baskets to
  // a share of that first cluster: megabytes for the spill branch, whose buffers ROOT
  // doubles whenever a spill overflows one, which fragments a long run's heap. The
  // sample's spills, written over and over, take the tree past that point; the tree
  // must still be cut into clusters, which readers split their ranges at.
  engine_test::ScratchDir dir;
  const std::string path = dir / "long.root";
  std::vector<std::unique_ptr<VORN::Data>> spills;
  for (const std::string& line : Lines(kSample)) {
    spills.emplace_back(VORN::DataFromJsonText(line));
  }
  constexpr int kSpills = 1000;
  {
    RootOutput output(path, "long.root", {}, kRootCompression, RootOutput::CutTree::kLeftOut);
    for (int spill = 0; spill < kSpills; ++spill) {
      output.Write(*spills[static_cast<std::size_t>(spill) % spills.size()], nullptr, CutNames());
    }
    output.Close();
  }
  const std::unique_ptr<TFile> file(TFile::Open(path.c_str(), "READ"));
  ASSERT_TRUE(file && !file->IsZombie());
  TTree* tree = nullptr;
  file->GetObject(kSpillTree, tree);
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->GetEntries(), kSpills);
  ASSERT_GT(tree->GetAutoFlush(), 0) << "the tree never reached ROOT's first auto-flush";
  EXPECT_LT(tree->GetAutoFlush(), kSpills) << "the tree is one cluster";
  std::vector<TBranch*> branches;
  for (TObject* object : *tree->GetListOfBranches()) {
    branches.push_back(static_cast<TBranch*>(object));
  }
  for (std::size_t i = 0; i < branches.size(); ++i) {
    for (TObject* object : *branches[i]->GetListOfBranches()) {
      branches.push_back(static_cast<TBranch*>(object));
    }
    // ROOT's default basket of 32000 bytes, not one sized for hundreds of spills.
    EXPECT_LE(branches[i]->GetBasketSize(), 32000) << branches[i]->GetName();
  }
  std::unique_ptr<VORN::Data> last;
  std::size_t bytes = 0;
  RootSpillSource source(path, kSpills - 1, InputFile::kToTheEnd);
  ASSERT_EQ(source.Next(last, bytes), RootSpillSource::kSpill);
  // Compared as a whole, not printed: a spill is hundreds of kB of text.
  EXPECT_TRUE(WithoutEmptyCutLists({VORN::DataToJsonText(*last)}) ==
              std::vector<std::string>{
                  VORN::DataToJsonText(*spills[(kSpills - 1) % spills.size()])})
      << "the last spill does not read back as it was written";
}

TEST(RootRunTest, RootInputsReadInRangesOnAnyThreadsGiveTheSameRun) {
  engine_test::ScratchDir dir;
  // The input is itself the output of a run, so the entries read below are spills that already
  // carry cut results.
  RunWith({{kSample, "sample"}}, dir / "in.root", 1);
  engine_test::WriteFile(dir / "text.root", "not a ROOT file\n");
  const std::uint64_t entries = RootSpillSource(dir / "in.root", 0, InputFile::kToTheEnd).Entries();
  // With more than 10 entries, the ranges used at the end, 0 to 6 and 7 onwards, both hold spills.
  ASSERT_GT(entries, 10u);

  // Only the first input can be read. The second exists but holds plain text, and the third is
  // never created; each must give one problem and let the run go on.
  const std::vector<InputFile> whole = {Root(dir / "in.root", "in.root"),
                                        Root(dir / "text.root", "text.root"),
                                        Root(dir / "missing.root", "missing.root")};
  const Outcome one = RunWith(whole, dir / "one.jsonl", 1);
  ASSERT_EQ(one.hooks.problems.size(), 2u);
  EXPECT_EQ(one.hooks.problems[0],
            "text.root: cannot read: " + (dir / "text.root") +
                ": ROOT cannot open the file (not a ROOT file?)");
  EXPECT_EQ(one.hooks.problems[1],
            "missing.root: cannot read: " + (dir / "missing.root") + ": no such file");
  // The two unreadable inputs add nothing to the count.
  EXPECT_EQ(one.result.spills_read, static_cast<std::int64_t>(entries));

  const Outcome many = RunWith(whole, dir / "many.jsonl", 4);
  EXPECT_EQ(Lines(dir / "many.jsonl"), Lines(dir / "one.jsonl"));
  EXPECT_EQ(many.hooks.problems, one.hooks.problems);
  EXPECT_EQ(many.result.flow.passed, one.result.flow.passed);

  // The stop of 7 is exclusive, so entry 7 is read by the second range alone. The output follows
  // the order of the inputs, which lets the two halves be compared line by line with the whole.
  const Outcome halves = RunWith({Root(dir / "in.root", "a", 0, 7), Root(dir / "in.root", "b", 7)},
                                 dir / "halves.jsonl", 2);
  EXPECT_EQ(Lines(dir / "halves.jsonl"), Lines(dir / "one.jsonl"));
  EXPECT_EQ(halves.result.flow.judged, one.result.flow.judged);
}

// A file cut short loses the list of its keys and the description of its classes,
// which ROOT keeps at the end; ROOT recovers the keys that are left, the spills tree
// among them when it is whole, and the run reads it with this build's classes.
TEST(RootRunTest, RootInputCutShortIsReadAsFarAsRootRecoversItAndSaidToBeTruncatedOnce) {
  engine_test::ScratchDir dir;
  InputFile sample;
  sample.path = kSample;
  sample.location = "sample";
  RunWith({sample}, dir / "in.root", 1);
  std::uint64_t tree_end = 0;
  {
    // The key belongs to the file, so only the number worked out from it leaves this block, and
    // the file is closed before its bytes are read.
    TFile file((dir / "in.root").c_str(), "READ");
    const TKey* key = file.GetKey(kSpillTree);
    ASSERT_NE(key, nullptr);
    // A key's position plus its length on disk is the first byte after the tree's record: a key of
    // 300 bytes at 5000 ends at 5300.
    tree_end = static_cast<std::uint64_t>(key->GetSeekKey() + key->GetNbytes());
  }
  const std::string whole = engine_test::ReadFile(dir / "in.root");
  // Something must follow the tree, or the cut below would take nothing away.
  ASSERT_LT(tree_end, whole.size());
  // This copy keeps the tree's record whole and loses what comes after it; the next one ends at
  // half that length, before the record is complete, and so has no tree to recover.
  engine_test::WriteFile(dir / "cut.root", whole.substr(0, tree_end));
  engine_test::WriteFile(dir / "lost.root", whole.substr(0, tree_end / 2));
  const std::uint64_t entries = RootSpillSource(dir / "in.root", 0, InputFile::kToTheEnd).Entries();
  RunWith({Root(dir / "in.root", "in.root")}, dir / "whole.jsonl", 1);
  const auto truncated = [&whole](std::uint64_t size) {
    return "the file is truncated (" + std::to_string(size) + " of its " +
           std::to_string(whole.size()) + " bytes are there)";
  };
  for (const int threads : {1, 4}) {
    // Two ranges, as Dask partitions read it: only the first says what is lost.
    const Outcome run = RunWith({Root(dir / "cut.root", "a", 0, 7), Root(dir / "cut.root", "b", 7),
                                 Root(dir / "lost.root", "lost")},
                                dir / "cut.jsonl", threads);
    EXPECT_EQ(Lines(dir / "cut.jsonl"), Lines(dir / "whole.jsonl"));
    // Three inputs give two problems: the second range of cut.root stays silent.
    ASSERT_EQ(run.hooks.problems.size(), 2u);
    EXPECT_EQ(run.hooks.problems[0],
              "a: " + truncated(tree_end) + ": read the " + std::to_string(entries) +
                  " spills of the tree 'spills' that ROOT recovered; any spills written after "
                  "them are lost");
    EXPECT_EQ(run.hooks.problems[1], "lost: cannot read: " + (dir / "lost.root") + ": " +
                                         truncated(tree_end / 2) +
                                         " and ROOT recovered nothing of it");
  }
}

TEST(RootRunTest, AFileTheDiskRefusesFailsTheRunOnAnyThreadCount) {
  engine_test::ScratchDir dir;
  const std::vector<InputFile> inputs = {{kSample, "sample"}, {kSample, "again"}};
  RunWith(inputs, dir / "whole.root", 1);
  struct stat whole;
  ASSERT_EQ(::stat((dir / "whole.root").c_str(), &whole), 0);
  // The kernel refuses the write that would take the file past half its size, as it
  // refuses one on a full disk.
  const rlim_t limit = static_cast<rlim_t>(whole.st_size / 2);
  const std::string output = dir / "refused.root";
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const std::string message = engine_test::WriteErrorPastFileSize(
        limit, [&] { RunWith(inputs, output, threads); });
    EXPECT_EQ(message, "cannot write " + output +
                           ": ROOT failed to write a spill (disk full or file too large?)");
  }
}

TEST(RootRunTest, AnOutputThatCannotBeCreatedFailsAtOnce) {
  engine_test::ScratchDir dir;
  EXPECT_THROW(RunWith({{kSample, "sample"}}, dir / "missing/out.root", 2), WriteError);
  // Both names turn into the branch prefix a_b, so their branches would clash. This is refused as
  // a bad argument, not as a failed write.
  EXPECT_THROW(RunWith({{kSample, "sample"}}, dir / "out.root", 1, {"a b", "a_b"}),
               std::invalid_argument);
}

TEST(RootRunTest, AFileOfSpillsNotYetJudgedHoldsTheSpillsTreeAlone) {
  engine_test::ScratchDir dir;
  const std::vector<std::string> lines = Lines(kSample);
  const std::string path = dir / "simulated.root";
  {
    RootOutput output(path, "simulated.root", {}, kRootCompression,
                      RootOutput::CutTree::kLeftOut);
    // Nothing has been judged, so each spill is written with no results and an empty list of
    // names.
    const CutNames names;
    for (const std::string& line : lines) {
      const std::unique_ptr<VORN::Data> data(VORN::DataFromJsonText(line));
      output.Write(*data, nullptr, names);
    }
    // The file is closed before it is opened again for reading, so that its keys and the last
    // entries are on disk.
    output.Close();
  }
  std::vector<std::string> keys;
  {
    const std::unique_ptr<TFile> file(TFile::Open(path.c_str(), "READ"));
    ASSERT_TRUE(file && !file->IsZombie());
    EXPECT_EQ(file->GetCompressionSettings(), kRootCompression);
    // ROOT lists each cycle of a key separately, so the comparison below also fails if a second
    // copy of the tree was left in the file.
    for (TObject* key : *file->GetListOfKeys()) keys.push_back(key->GetName());
  }
  EXPECT_EQ(keys, std::vector<std::string>{kSpillTree});
  EXPECT_EQ(WithoutEmptyCutLists(SpillTexts(path)), AsWritten(lines));
}
