#include "engine/SpillWork.hh"

#include <exception>

#include <simdjson.h>

#include "core/DataStructure/CutRecords.hh"
#include "core/IO/SpillText.hh"
#include "core/IO/SpillTextEdit.hh"
#include "engine/LineJudgement.hh"
#include "engine/ProblemText.hh"
#include "engine/WhiteSpace.hh"

namespace VORN {
namespace engine {

namespace {

// Tells `reading` whether the text is valid JSON and, when it asks, what the text
// holds beyond the event model.
std::unique_ptr<Data> ReadSpill(const std::string& text, TextReading& reading) {
  try {
    return std::unique_ptr<Data>(DataFromJsonText(text, reading));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The paths the run reports of members that a ROOT output could not hold.
constexpr std::size_t kUnheldShown = 5;

// The spill of a line, read by the core library from the line without the white space
// at its ends, or the judgement of a line that it cannot read. False when the line is
// no spill to process (work.outcome says why); otherwise `data` holds the spill, read
// from the document `document` as `reading` tells, or `text` the document for the
// module as text, holding the module's errors `prior`.
bool ReadLine(SpillWork& work, std::unique_ptr<Data>& data, std::string& document,
              std::string& text, std::vector<std::string>& prior, TextReading& reading) {
  const std::string& line = work.line;
  if (simdjson::validate_utf8(line.data(), line.size())) {
    const Trimmed part = TrimWhiteSpace(line);
    if (part.begin == part.end) {
      work.outcome = SpillWork::kSkipped;
      return false;
    }
    // A line without white space around it, as most are, becomes the document without
    // a copy, and is handed back when it is no spill.
    const bool bare = part.begin == 0 && part.end == line.size();
    if (bare) {
      document.swap(work.line);
    } else {
      document.assign(line, part.begin, part.end - part.begin);
    }
    data = ReadSpill(document, reading);
    if (data) return true;
    if (bare) document.swap(work.line);
    document.clear();
  }
  LineJudgement judged = JudgeLine(work.line);
  switch (judged.kind) {
    case LineJudgement::kBlank:
      work.outcome = SpillWork::kSkipped;
      return false;
    case LineJudgement::kProblem:
      work.outcome = SpillWork::kInputProblem;
      work.message = std::move(judged.problem);
      return false;
    case LineJudgement::kDocument:
      text.assign(work.line, judged.begin, judged.end - judged.begin);
      prior = std::move(judged.prior_errors);
      return true;
  }
  return false;
}

}  // namespace

void WorkOnRecord(SpillWork& work, const SpillMapper& mapper, WorkOutput output,
                  const EarlierCutsRule& earlier, std::string& out) {
  std::unique_ptr<Data> data = std::move(work.data);
  std::vector<std::string> prior;
  std::string text;  // a document for the module as text, when it is no readable spill
  std::string document;  // the text the spill was read from, when it was
  TextReading reading;
  if (output == WorkOutput::kData) reading.unheld = &work.unheld;
  if (!data && !ReadLine(work, data, document, text, prior, reading)) return;
  const std::size_t input_size = document.empty() ? work.line.size() : document.size();
  // A spill read from text is written as that text with the module's results in it.
  SpillResultsText before;
  const bool edit = output == WorkOutput::kText && data && !document.empty();
  if (edit) {
    before = ResultsTextOf(*data->GetSpill());
    before.valid_json = reading.valid_json;
  }
  if (data) {
    prior = ModuleErrors(*data);
    if (Spill* spill = data->GetSpill(); spill != nullptr && !earlier.names.empty()) {
      work.earlier_events = earlier.keep ? CountEventsWithCutRecords(*spill, earlier.names)
                                         : RemoveCutRecords(*spill, earlier.names);
    }
  }
  try {
    if (!data) {
      data = mapper.ProcessText(text);
    } else {
      mapper.Process(data);
    }
  } catch (const ModuleFailure& failure) {
    work.outcome = SpillWork::kModuleFailed;
    work.message = std::string("the module failed: ") + failure.what();
    return;
  }
  work.outcome = SpillWork::kSpill;
  work.table.Read(*data, work.table_names);
  work.new_errors = NewErrors(work.table.errors, prior);
  if (output == WorkOutput::kText) {
    // Processed spills come out larger than they went in: each event gains its records.
    out.reserve(out.size() + input_size + input_size / 2 + 4096);
    if (!edit || !AppendEditedSpillText(document, before, *data, out)) {
      AppendDataJsonText(*data, out);
    }
    out += '\n';
  } else if (output == WorkOutput::kData) {
    work.data = std::move(data);
  }
}

void NoteUnheld(const UnheldMembers& unheld, RunResult& result) {
  if (unheld.count == 0) return;
  ++result.spills_with_unheld_members;
  for (const std::string& path : unheld.paths) {
    if (result.unheld_members.size() >= kUnheldShown) return;
    bool known = false;
    for (const std::string& shown : result.unheld_members) known = known || shown == path;
    if (!known) result.unheld_members.push_back(path);
  }
}

void MapColumns(SpillWork& work, CutNames& names) {
  SpillTable& table = work.table;
  const std::vector<std::string>& local = work.table_names.Names();
  std::vector<std::size_t> column(local.size());
  bool same = local.size() <= names.Size();
  for (std::size_t i = 0; i < local.size(); ++i) {
    column[i] = names.Column(local[i]);
    same = same && column[i] == i;
  }
  const std::size_t width = names.Size();
  if (same && width == table.width) return;
  const std::size_t rows = table.Rows();
  std::vector<std::uint8_t> judged(rows * width, 0), passed(rows * width, 0);
  std::vector<float> values(rows * width, 0.f);
  std::vector<std::uint8_t> measured(rows * width, 0);
  for (std::size_t row = 0; row < rows; ++row) {
    for (std::size_t i = 0; i < local.size(); ++i) {
      const std::size_t from = row * table.width + i;
      const std::size_t to = row * width + column[i];
      judged[to] = table.judged[from];
      passed[to] = table.passed[from];
      values[to] = table.values[from];
      measured[to] = table.measured[from];
    }
  }
  table.judged.swap(judged);
  table.passed.swap(passed);
  table.values.swap(values);
  table.measured.swap(measured);
  table.width = width;
}

}  // namespace engine
}  // namespace VORN
