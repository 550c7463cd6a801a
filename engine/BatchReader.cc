/*
 * Turns the list of inputs into numbered batches of records. Next loops over a small state: an
 * open line source, an open entry source, or neither, in which case Open starts the input at
 * _input. NextLine and NextEntry append records until their source ends, then drop it and advance
 * _input, which sends the loop back to Open. Failures become records too, so they keep their place
 * among the good ones.
 */
#include "engine/BatchReader.hh"

namespace VORN {
namespace engine {

namespace {

// A line of ASCII white space only, which Python's str.strip leaves empty: nothing to
// read, so it never becomes a record.
bool IsBlank(const std::string& line) {
  for (const char c : line) {
    if (!(c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'))) return false;
  }
  return true;
}

}  // namespace

// The inputs are kept by reference, so the caller's vector must outlive the reader.
BatchReader::BatchReader(const std::vector<InputFile>& inputs, std::size_t batch_lines,
                         std::size_t batch_bytes, std::uint64_t max_line)
    : _inputs(inputs), _batch_lines(batch_lines), _batch_bytes(batch_bytes), _max_line(max_line) {}

bool BatchReader::Next(Batch& batch) {
  batch.works.clear();
  batch.bytes = 0;
  batch.output.clear();
  batch.skipped = SkippedMembers();
  batch.sequence = _sequence++;
  std::uint64_t passed = 0;
  // The limits are tested before each step, so the last record may overshoot: with batch_bytes
  // 100, a batch holding 90 bytes still takes a line of 50 and closes at 140. The count in
  // `passed` also closes a batch that meets nothing but blank lines.
  while (batch.works.size() < _batch_lines && batch.bytes < _batch_bytes &&
         passed < _batch_bytes) {
    if (_source) {
      passed += NextLine(batch);
    } else if (_entries) {
      NextEntry(batch);
    } else if (_input < _inputs.size()) {
      Open(batch);
    } else {
      return !batch.works.empty();
    }
  }
  return true;
}

// Adds a record that marks the start of the input and carries no work. If opening fails, that same
// record becomes the problem and the input is left behind; otherwise exactly one of _source and
// _entries is set.
void BatchReader::Open(Batch& batch) {
  const InputFile& input = _inputs[_input];
  // By index: a report of damage below may grow the vector.
  const std::size_t start = batch.works.size();
  batch.works.emplace_back();
  batch.works[start].input = _input;
  batch.works[start].starts_input = true;
  batch.works[start].outcome = SpillWork::kSkipped;
  batch.input = _input;
  batch.fraction = 0.;
  try {
    if (!input.refusal.empty()) {
      throw OpenError(input.refusal);
    } else if (input.root) {
      _entries = std::make_unique<RootSpillSource>(input.path, input.first_entry, input.stop_entry);
    } else {
      _source = std::make_unique<LineSource>(input.path, input.first_byte, input.stop_byte,
                                             _max_line);
    }
    _number = 0;
  } catch (const OpenError& error) {
    batch.works[start].outcome = SpillWork::kInputProblem;
    batch.works[start].location = input.location;
    // Error text that callers match on: part of the interface.
    batch.works[start].message = std::string("cannot read: ") + error.what();
    ++_input;
    return;
  }
  // Said once of a damaged file, by the reader of its first entries.
  if (_entries && !_entries->Damage().empty() && input.first_entry == 0) {
    SpillWork& damage = batch.works.emplace_back();
    damage.input = _input;
    damage.outcome = SpillWork::kInputProblem;
    damage.location = input.location;
    damage.message = _entries->Damage();
  }
}

std::uint64_t BatchReader::NextLine(Batch& batch) {
  const InputFile& input = _inputs[_input];
  // Runs of line ends, as in a file of nothing else, are passed over in one go.
  const std::uint64_t empty = _source->SkipEmptyLines();
  _number += empty;
  std::string line;
  const std::uint64_t before = _source->TextRead();
  const LineSource::Step step = _source->Read(line);
  const std::uint64_t read = _source->TextRead() - before;
  batch.input = _input;
  batch.fraction = _source->Fraction();
  switch (step) {
    case LineSource::kBusy:
      return empty + read;
    case LineSource::kLine: {
      ++_number;
      // A blank line adds nothing to batch.bytes, so its length and line end are charged to the
      // reading budget instead.
      if (IsBlank(line)) return empty + read + line.size() + 1;
      SpillWork& work = batch.works.emplace_back();
      work.input = _input;
      work.location = input.location + ":" + std::to_string(_number);
      // The size is taken before the swap, which leaves `line` empty.
      batch.bytes += line.size();
      work.line.swap(line);
      work.fraction = batch.fraction;
      work.outcome = SpillWork::kToDo;
      return empty + read;
    }
    case LineSource::kLongLine: {
      ++_number;
      SpillWork& work = batch.works.emplace_back();
      work.input = _input;
      work.location = input.location + ":" + std::to_string(_number);
      work.fraction = batch.fraction;
      work.outcome = SpillWork::kInputProblem;
      work.message = "line too long: " + std::to_string(_source->LongLineSize()) +
                     " bytes, more than the limit of " + std::to_string(_max_line) +
                     " bytes (--max-line-size)";
      return empty + read + 1;
    }
    case LineSource::kEnd:
      break;
  }
  if (!_source->Error().empty()) {
    SpillWork& damage = batch.works.emplace_back();
    damage.input = _input;
    damage.outcome = SpillWork::kInputProblem;
    damage.location = input.location + ":" + std::to_string(_number + 1);
    // Error text that callers match on: part of the interface.
    damage.message = "cannot read further: " + _source->Error();
    damage.fraction = 1.;
  }
  batch.fraction = 1.;
  _source.reset();
  ++_input;
  return empty + read;
}

void BatchReader::NextEntry(Batch& batch) {
  std::unique_ptr<Data> data;
  std::size_t bytes = 0;
  const RootSpillSource::Result result = _entries->Next(data, bytes);
  batch.input = _input;
  if (result == RootSpillSource::kEnd) {
    batch.fraction = 1.;
    _entries.reset();
    ++_input;
    return;
  }
  SpillWork& work = batch.works.emplace_back();
  work.input = _input;
  work.location = _inputs[_input].location + ":entry " + std::to_string(_entries->Entry());
  work.fraction = _entries->Fraction();
  batch.fraction = work.fraction;
  // An unreadable entry does not end the input: _entries stays open and the next call goes on from
  // it.
  if (result == RootSpillSource::kUnreadable) {
    work.outcome = SpillWork::kInputProblem;
    work.message = "ROOT could not read the entry";
    return;
  }
  batch.bytes += bytes;
  work.data = std::move(data);
  work.outcome = SpillWork::kToDo;
}

}  // namespace engine
}  // namespace VORN
