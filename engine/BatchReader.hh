#ifndef VORN_ENGINE_BATCHREADER_HH
#define VORN_ENGINE_BATCHREADER_HH

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/LineSource.hh"
#include "engine/RootOutput.hh"
#include "engine/RootSpillSource.hh"
#include "engine/RunTypes.hh"
#include "engine/SpillWork.hh"

namespace VORN {
namespace engine {

/// Records of a run (lines, or entries of ROOT files), a batch at a time, in input order.
struct Batch {
  std::uint64_t sequence = 0;
  std::vector<SpillWork> works;
  std::size_t bytes = 0;   ///< of the records read into it
  std::string output;      ///< the batch's output, ready to append to the file
  // For a ROOT output written on several threads: the batch's spills, streamed and
  // compressed by its worker, and rows of the flat tree that the accounting filled up
  // to this batch, when it hands them over with it.
  std::unique_ptr<RootOutputPart> spill_part;
  std::unique_ptr<RootOutputPart> cut_part;
  /// Where reading was when the batch was closed: the input, and the share of it read.
  /// A batch may hold no record at all when it passed over blank lines or a line too
  /// long, so that the run can report progress and notice a stop meanwhile.
  std::size_t input = 0;
  double fraction = 0.;
};

/// Reads the inputs of a run one after another into batches of records: lines of
/// JSON-lines files, spills read from the entries of ROOT files. Blank lines are
/// passed over (they still count in the line numbers). An input that cannot be opened,
/// an entry that ROOT cannot read, a line longer than `max_line` bytes and damage that
/// stops reading an input become problems in the batch at their place in the run.
class BatchReader {
 public:
  BatchReader(const std::vector<InputFile>& inputs, std::size_t batch_lines,
              std::size_t batch_bytes, std::uint64_t max_line = LineSource::kNoLimit);

  /// Fills `batch` (emptied first) with the next records, reading at most about
  /// `batch_bytes` of text for it whatever the text holds; false once every input
  /// has been read and the batch is empty.
  bool Next(Batch& batch);

 private:
  void Open(Batch& batch);
  // The text read on the way (a budget of the batch, not an exact count).
  std::uint64_t NextLine(Batch& batch);
  void NextEntry(Batch& batch);

  const std::vector<InputFile>& _inputs;
  std::size_t _batch_lines;
  std::size_t _batch_bytes;
  std::uint64_t _max_line;
  std::size_t _input = 0;
  std::unique_ptr<LineSource> _source;
  std::unique_ptr<RootSpillSource> _entries;
  std::uint64_t _number = 0;  // of the last line read from the current input
  std::uint64_t _sequence = 0;
};

}  // namespace engine
}  // namespace VORN

#endif
