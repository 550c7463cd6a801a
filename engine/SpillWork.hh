#ifndef VORN_ENGINE_SPILLWORK_HH
#define VORN_ENGINE_SPILLWORK_HH

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/IO/SpillText.hh"
#include "engine/RunHooks.hh"
#include "engine/RunTypes.hh"
#include "engine/SpillMapper.hh"
#include "engine/SpillTable.hh"

namespace VORN {
namespace engine {

/// One record of an input (a line, or a spill read from a ROOT file's entry), on its
/// way through a run: read in order, worked on by any thread (reading the spill, the
/// cuts, the output text, the table), then accounted for and written in input order.
struct SpillWork {
  // Set by the reader.
  std::uint64_t sequence = 0;  ///< position in the run
  std::size_t input = 0;
  std::string location;
  std::string line;
  std::unique_ptr<Data> data;  ///< the spill, when read from ROOT; after the work, the
                               ///< processed spill when the output is a ROOT file
  double fraction = 0.;  ///< of the input read once this line was
  bool starts_input = false;  ///< the run starts on `input` here (opens it)

  // Set by the worker.
  enum Outcome { kToDo, kSkipped, kInputProblem, kModuleFailed, kSpill };
  Outcome outcome = kToDo;
  std::string message;            ///< the problem's text
  SpillTable table;               ///< columns: `table_names`
  CutNames table_names;           ///< the names in the order this spill met them
  std::vector<std::string> new_errors;
  std::size_t earlier_events = 0;  ///< events that held records of an earlier run
  UnheldMembers unheld;  ///< for a ROOT output: what the spill's text held beyond the model
};

/// What to do with the records of the module's cuts that spills bring from an earlier
/// run: remove them (the default), or keep them; the events holding them are counted.
struct EarlierCutsRule {
  std::vector<std::string> names;
  bool keep = false;
};

/// What the worker leaves of a processed spill for the output.
enum class WorkOutput { kNone, kText, kData };

/// The worker's part of a record: everything that needs no other spill, a line that is
/// no readable spill judged (JudgeLine) among it. `output` asks for the output text,
/// the spill's output line with its line end appended to `out` (the batch's output,
/// so that no line is copied twice), or for the processed spill to be kept in
/// `work.data`.
void WorkOnRecord(SpillWork& work, const SpillMapper& mapper, WorkOutput output,
                  const EarlierCutsRule& earlier, std::string& out);

/// Counts in `result` a spill written without the members of its text in `unheld`,
/// and keeps the first few paths.
void NoteUnheld(const UnheldMembers& unheld, RunResult& result);

/// The table of `work` in the columns of `names`, the run's names, to which the
/// spill's new names are appended in the order the spill met them.
void MapColumns(SpillWork& work, CutNames& names);

}  // namespace engine
}  // namespace VORN

#endif
