#include "engine/BatchReader.hh"

namespace VORN {
namespace engine {

BatchReader::BatchReader(const std::vector<InputFile>& inputs, std::size_t batch_lines,
                         std::size_t batch_bytes)
    : _inputs(inputs), _batch_lines(batch_lines), _batch_bytes(batch_bytes) {}

bool BatchReader::Next(Batch& batch) {
  batch.works.clear();
  batch.bytes = 0;
  batch.output.clear();
  batch.sequence = _sequence++;
  while (batch.works.size() < _batch_lines && batch.bytes < _batch_bytes) {
    if (_source) {
      NextLine(batch);
    } else if (_entries) {
      NextEntry(batch);
    } else if (_input < _inputs.size()) {
      Open(batch);
    } else {
      break;
    }
  }
  return !batch.works.empty();
}

void BatchReader::Open(Batch& batch) {
  const InputFile& input = _inputs[_input];
  const std::size_t start = batch.works.size();
  batch.works.emplace_back();
  batch.works[start].input = _input;
  batch.works[start].starts_input = true;
  batch.works[start].outcome = SpillWork::kSkipped;
  try {
    if (!input.refusal.empty()) {
      throw OpenError(input.refusal);
    } else if (input.root) {
      _entries = std::make_unique<RootSpillSource>(input.path, input.first_entry, input.stop_entry);
    } else {
      _source = std::make_unique<LineSource>(input.path, input.first_byte, input.stop_byte);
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

void BatchReader::NextLine(Batch& batch) {
  const InputFile& input = _inputs[_input];
  std::string line;
  if (_source->Next(line)) {
    ++_number;
    SpillWork& work = batch.works.emplace_back();
    work.input = _input;
    work.location = input.location + ":" + std::to_string(_number);
    batch.bytes += line.size();
    work.line.swap(line);
    work.fraction = _source->Fraction();
    work.outcome = SpillWork::kToDo;
    return;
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
  _source.reset();
  ++_input;
}

void BatchReader::NextEntry(Batch& batch) {
  std::unique_ptr<Data> data;
  std::size_t bytes = 0;
  const RootSpillSource::Result result = _entries->Next(data, bytes);
  if (result == RootSpillSource::kEnd) {
    _entries.reset();
    ++_input;
    return;
  }
  SpillWork& work = batch.works.emplace_back();
  work.input = _input;
  work.location = _inputs[_input].location + ":entry " + std::to_string(_entries->Entry());
  work.fraction = _entries->Fraction();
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
